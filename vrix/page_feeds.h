// The two listing sources of the walk: pages fetched when the walk asks for
// them, on one client; or fetched ahead, many at once, each on a client of
// its own, and handed to the walk in its own order, so both give the walk
// the same pages and the walk prints the same output.
#pragma once

#include <memory>
#include <string>

#include "vrix/walk_engine.h"

namespace vrixsdk {

// Fetches every page when the walk asks for it, on the caller's thread.
class SequentialFeed : public PageFeed {
 public:
  // Borrows `client` and `settings`, which must outlive the feed.
  SequentialFeed(ListingClient& client, const WalkSettings& settings);
  ~SequentialFeed() override;
  const ListingPage& CurrentPage(const std::string& path, const std::string& marker) override;
  void Enter(std::size_t index) override;
  void Leave(bool walked) override;
  void Advance() override;
  bool Resume(std::size_t depth) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Fetches pages ahead of the walk, `settings.jobs` at once, each on a
// client from `make_client`, all on one loop of requests on the walk's
// thread; waits for a token of the policy's bucket and pauses between tries
// are timers of that loop. Always the
// earliest pending page in the walk's order, and no more than a bounded
// number ahead of the page the walk waits for, so memory stays bounded
// whatever the bucket's shape. The pages of one directory follow each other
// by marker; other directories, and the next page of a directory while its
// subdirectories are walked, run in parallel. Built with a frontier, the feed starts where it stands, for a resumed walk.
class ParallelFeed : public PageFeed {
 public:
  ParallelFeed(ListingClientFactory make_client, const WalkSettings& settings,
               const std::string& start, PathJoin join, const WalkFrontier* resume = nullptr);
  // Stops fetching; a request in flight is finished first.
  ~ParallelFeed() override;
  const ListingPage& CurrentPage(const std::string& path, const std::string& marker) override;
  void Enter(std::size_t index) override;
  void Leave(bool walked) override;
  void Advance() override;
  bool Resume(std::size_t depth) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The pages of the start directory only: every subdirectory reads as empty,
// so the walk tells of it (its end) in listing order and goes no deeper.
class TopLevelFeed : public PageFeed {
 public:
  TopLevelFeed(ListingClient& client, const WalkSettings& settings);
  const ListingPage& CurrentPage(const std::string& path, const std::string& marker) override;
  void Enter(std::size_t index) override;
  void Leave(bool walked) override;
  void Advance() override;

 private:
  SequentialFeed inner_;
  ListingPage empty_;
  std::size_t depth_ = 0;
};

// Walks `start` with the feed the settings ask for: the sequential feed on
// `client` for one job, otherwise the parallel feed with clients from
// `make_client`; from `resume` when given.
WalkResult RunWalk(const WalkSettings& settings, ListingClient& client,
                   const ListingClientFactory& make_client, WalkVisitor& visitor,
                   const std::string& start, WalkCheckpoint* checkpoint = nullptr,
                   const WalkFrontier* resume = nullptr);

}  // namespace vrixsdk

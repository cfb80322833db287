// Listing pages fetched side by side on one thread: a slot per request in
// flight, each with a client of its own, all run by one libcurl multi handle
// and one poll loop. A page's tries follow the request policy as FetchPage
// runs them, but a wait for a token of the policy's bucket and a pause
// before another try are timers of the loop on the policy's clock, never a
// sleep of the thread while a transfer runs. A client that cannot split its
// requests (a test's) runs each one whole when its slot begins it. Internal
// to the SDK.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vrix/listing_source.h"

namespace vrixsdk {

class ListingLoop {
 public:
  // One slot per client. The cancellation flag of `options`, if any, and
  // the policy's stop what runs.
  ListingLoop(std::vector<std::unique_ptr<ListingClient>> clients,
              std::shared_ptr<RequestPolicy> policy, const ClientOptions& options);
  // Lets the transfers in flight end (unless cancelled), and drops their
  // pages.
  ~ListingLoop();
  ListingLoop(const ListingLoop&) = delete;
  ListingLoop& operator=(const ListingLoop&) = delete;

  bool HasFreeSlot() const;
  // True while any page is in hand: running, paused or done and not yet
  // handed back.
  bool Busy() const;

  // Begins the page of `path` after `marker` on a free slot; `tag` comes
  // back with it.
  void Start(const std::string& path, const std::string& marker, void* tag);

  using Done = std::function<void(void* tag, ListingPage& page)>;
  // Runs the loop once and hands every page finished by then to `done`
  // (which may Start more). With `block`, first waits until something is
  // due: a transfer's sockets, libcurl's timer, a timer's end, a second at
  // most while transfers run (for the cancellation flags); with nothing
  // running but timers, the wait is the clock's, until the first ends.
  // Without `block`, only takes what is ready.
  void Run(bool block, const Done& done);

 private:
  struct Slot;
  void BeginTry(Slot& slot);
  void EndTry(Slot& slot);
  // Takes a running slot's transfer off the multi handle.
  void RemoveTransfer(Slot& slot);
  void FinishTransfer(Slot& slot, int curl_result);
  // Calls on_finished(slot, libcurl's result) for every transfer libcurl
  // finished since the last look.
  template <typename OnFinished>
  void ForEachFinished(const OnFinished& on_finished);
  bool Cancelled() const;
  // Waits on the policy's clock until `wake`, or until cancelled.
  void WaitForTimer(std::chrono::steady_clock::time_point wake);

  std::shared_ptr<RequestPolicy> policy_;
  std::shared_ptr<const std::atomic<bool>> cancel_;
  std::vector<std::unique_ptr<Slot>> slots_;
  struct Multi;
  std::unique_ptr<Multi> multi_;
  std::size_t running_ = 0;
  bool added_ = false;  // transfers added since the loop last ran
};

}  // namespace vrixsdk

// A remote directory tree, listed whole with the walk engine before any
// command acts on it, and the tree commands built on that: removing a tree
// (files, then directories deepest first) and copying trees in and out.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "context.h"

namespace vrixcli {

struct RemoteTree {
  struct File {
    std::string path;  // normalised, e.g. "/a/b/f"
    std::int64_t size = -1;
  };
  std::vector<File> files;         // in listing order
  std::vector<std::string> dirs;   // below the start, each after everything below it
};

struct Selection;

// Lists everything below the directory `start` (normalised) of `bucket`;
// with a selection, the directories it holds no file of are passed by
// unlisted (and are not in `dirs`); its files are all listed, for the
// caller to choose from. False with *error when a page failed or was
// refused: nothing is acted on then.
bool ListRemoteTree(Context& ctx, const std::string& bucket, const std::string& start,
                    RemoteTree* tree, std::string* error, const Selection* selection = nullptr);

class TransferSummary;

// Removes the listed files, then the directories deepest first, with the
// run's jobs in parallel; every failure is printed, and each file counted
// in `summary` when given. True when all went.
bool RemoveRemoteTree(Context& ctx, const std::string& bucket, const RemoteTree& tree,
                      TransferSummary* summary = nullptr);

// Runs `job(i)` for every i below `count` on `jobs` threads; the run's
// client serves them all.
template <typename Job>
void ForEachParallel(std::size_t count, int jobs, const Job& job) {
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i = next++; i < count; i = next++) job(i);
  };
  std::vector<std::thread> threads;
  const std::size_t extra = std::min<std::size_t>(count, static_cast<std::size_t>(std::max(1, jobs)));
  for (std::size_t t = 1; t < extra; ++t) threads.emplace_back(worker);
  worker();
  for (auto& t : threads) t.join();
}

}  // namespace vrixcli

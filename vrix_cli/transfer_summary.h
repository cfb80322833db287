// The closing line of a command that moves or removes files, on standard
// error unless -q:
//   vrix: 12 files, 3.4 MiB in 1.2 s (2.8 MiB/s), 0 failed
// Counters may be bumped from several threads at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "context.h"

namespace vrixcli {

class TransferSummary {
 public:
  TransferSummary() : start_(std::chrono::steady_clock::now()) {}
  void Done(std::uint64_t bytes) {
    files_.fetch_add(1, std::memory_order_relaxed);
    bytes_.fetch_add(bytes, std::memory_order_relaxed);
  }
  void Failed() { failed_.fetch_add(1, std::memory_order_relaxed); }
  std::uint64_t files() const { return files_.load(); }
  std::uint64_t failed() const { return failed_.load(); }
  // Prints the line unless the run is quiet.
  void Print(Context& ctx) const;
  // The same at the end of a command that ended with `status`: a command
  // that failed before it tried any file (a listing that failed) has told
  // why in its one line, and no summary follows.
  void PrintAfter(Context& ctx, int status) const {
    if (status == kExitOk || files() > 0 || failed() > 0) Print(ctx);
  }

 private:
  std::chrono::steady_clock::time_point start_;
  std::atomic<std::uint64_t> files_{0};
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<std::uint64_t> failed_{0};
};

// The line's text for the given counts, without "vrix: " and the line end.
std::string SummaryText(std::uint64_t files, std::uint64_t bytes, double seconds,
                        std::uint64_t failed);

}  // namespace vrixcli

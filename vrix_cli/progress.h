// A one-line progress meter on standard error (never standard output),
// redrawn in place from a thread of its own while work runs. Counters are
// atomics the workers bump without locking.
//
// Walks show files, dirs, bytes, pages/s and elapsed; transfers with a known
// total show bytes done of the total, rate and ETA.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace vrixcli {

struct ProgressCounters {
  std::atomic<std::uint64_t> files{0};
  std::atomic<std::uint64_t> dirs{0};
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> pages{0};
};

enum class ProgressKind { kWalk, kTransfer };

// The text of one meter line for the given counts (no "\r", no line end).
// A transfer of bytes with a total of 0 is a stream of unknown size: bytes,
// rate and elapsed only.
std::string RenderWalkLine(std::uint64_t files, std::uint64_t dirs, std::uint64_t bytes,
                           double pages_per_second, double elapsed_seconds);
std::string RenderTransferLine(std::uint64_t bytes, std::uint64_t total,
                               double elapsed_seconds);

// Standard output and the meter share a line when both go to the same
// terminal. A guard is held while output is written to `out_fd`: the meter
// draws only between guards, and one that is shown on out_fd's terminal is
// erased first, to come back at its next refresh below the new lines.
class ScreenGuard {
 public:
  explicit ScreenGuard(int out_fd);
  ~ScreenGuard();
  ScreenGuard(const ScreenGuard&) = delete;
  ScreenGuard& operator=(const ScreenGuard&) = delete;
};

class ProgressMeter {
 public:
  static constexpr std::chrono::milliseconds kRefresh{250};

  // Draws on `fd` when `enabled`; otherwise does nothing at all. `total` is
  // the expected byte count of a transfer (ignored for walks).
  ProgressMeter(bool enabled, int fd, ProgressKind kind, std::uint64_t total = 0);
  ~ProgressMeter();  // Stop()
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  ProgressCounters& counters() { return counters_; }
  // The expected byte count, once it is known.
  void SetTotal(std::uint64_t total) { total_.store(total); }
  // Stops redrawing and clears the line, so later messages start clean.
  void Stop();

 private:
  void Run();
  void Draw();

  bool enabled_;
  int fd_;
  ProgressKind kind_;
  std::atomic<std::uint64_t> total_;
  ProgressCounters counters_;
  std::chrono::steady_clock::time_point start_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace vrixcli

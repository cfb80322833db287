// Interruptible sleeps for latency and stalls: Stop() wakes every sleeper at
// once, so shutting the server down never waits for a stall to run out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vrixemu::detail {

class Waiter {
 public:
  // True when the whole time passed; false when stopped before.
  bool Sleep(int ms) {
    std::unique_lock lock(mu_);
    return !cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
  }
  void Stop() {
    std::lock_guard lock(mu_);
    stopping_ = true;
    cv_.notify_all();
  }
  void Reset() {
    std::lock_guard lock(mu_);
    stopping_ = false;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
};

}  // namespace vrixemu::detail

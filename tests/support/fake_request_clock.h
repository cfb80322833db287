// A request clock for tests: it stands still until someone waits, and a
// wait moves it on to the wake time at once and is written down, with the
// thread that waited. Each reading may also move it on by a fixed step.
// Safe from any thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "vrixsdk/retry_options.h"

namespace vrixtest {

class FakeRequestClock : public vrixsdk::RequestClock {
 public:
  struct Wait {
    TimePoint from;  // the clock's time when the wait began
    TimePoint wake;
    std::thread::id thread;
    std::chrono::milliseconds length() const {
      return std::chrono::duration_cast<std::chrono::milliseconds>(wake - from);
    }
  };

  explicit FakeRequestClock(std::chrono::steady_clock::duration step = {}) : step_(step) {}

  TimePoint Now() override {
    std::lock_guard<std::mutex> lock(mu_);
    ++readings_;
    now_ += step_;
    return now_;
  }

  bool WaitUntil(TimePoint wake, const std::atomic<bool>* cancel) override {
    std::lock_guard<std::mutex> lock(mu_);
    waits_.push_back(Wait{now_, wake, std::this_thread::get_id()});
    now_ = std::max(now_, wake);
    return cancel == nullptr || !cancel->load();
  }

  // Lets time pass without anyone waiting.
  void Pass(std::chrono::steady_clock::duration idle) {
    std::lock_guard<std::mutex> lock(mu_);
    now_ += idle;
  }

  TimePoint start() const { return start_; }
  TimePoint now() const {
    std::lock_guard<std::mutex> lock(mu_);
    return now_;
  }
  std::vector<Wait> Waits() const {
    std::lock_guard<std::mutex> lock(mu_);
    return waits_;
  }
  long readings() const {
    std::lock_guard<std::mutex> lock(mu_);
    return readings_;
  }

 private:
  const std::chrono::steady_clock::duration step_;
  mutable std::mutex mu_;
  const TimePoint start_ = std::chrono::steady_clock::now();
  TimePoint now_ = start_;
  long readings_ = 0;
  std::vector<Wait> waits_;
};

}  // namespace vrixtest

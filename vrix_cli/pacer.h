// A token bucket shared by every worker of a run: at most `rate` requests
// per second on average, with bursts of up to `burst` requests. It is the
// walk's RequestPacer too, so single operations and walks share one bucket.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>

#include "vrixsdk/retry_policy.h"

namespace vrixcli {

class TokenBucket : public vrixsdk::RequestPacer {
 public:
  using Clock = std::chrono::steady_clock;
  // Both replaceable so tests run on a clock of their own.
  using NowFn = std::function<Clock::time_point()>;
  using SleepUntilFn = std::function<void(Clock::time_point)>;

  // rate <= 0: no limit, Acquire returns at once.
  explicit TokenBucket(double rate, double burst = 1.0, NowFn now = {},
                        SleepUntilFn sleep_until = {});

  // Takes one token, waiting until one is there. Safe from any thread;
  // waiters are served in the order they arrived.
  void Acquire();
  void BeforeRequest() override { Acquire(); }

 private:
  double rate_;
  double burst_;
  NowFn now_;
  SleepUntilFn sleep_until_;
  std::mutex mu_;
  double tokens_;
  Clock::time_point last_;
};

}  // namespace vrixcli

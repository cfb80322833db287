#include "pacer.h"

#include <algorithm>
#include <thread>

namespace vrixcli {

TokenBucket::TokenBucket(double rate, double burst, NowFn now, SleepUntilFn sleep_until)
    : rate_(rate),
      burst_(std::max(1.0, burst)),
      now_(now ? std::move(now) : NowFn([] { return Clock::now(); })),
      sleep_until_(sleep_until ? std::move(sleep_until)
                               : SleepUntilFn([](Clock::time_point t) {
                                   std::this_thread::sleep_until(t);
                                 })),
      tokens_(burst_),
      last_(now_()) {}

void TokenBucket::Acquire() {
  if (rate_ <= 0) return;
  Clock::time_point wake;
  {
    std::lock_guard<std::mutex> lock(mu_);
    Clock::time_point now = now_();
    if (now > last_) {
      double elapsed = std::chrono::duration<double>(now - last_).count();
      tokens_ = std::min(burst_, tokens_ + elapsed * rate_);
      last_ = now;
    }
    // Taking the token may leave the bucket in debt: the caller then waits
    // until the debt is paid, and later callers queue behind it.
    tokens_ -= 1.0;
    if (tokens_ >= 0) return;
    wake = last_ + std::chrono::duration_cast<Clock::duration>(
                       std::chrono::duration<double>(-tokens_ / rate_));
  }
  sleep_until_(wake);
}

}  // namespace vrixcli

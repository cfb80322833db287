// How every request of a client is paced, judged and tried again: one token
// bucket and one retry loop, shared by all threads of the client. The typed
// client, the walks and the command-line tool all send through a
// RequestPolicy; nothing else decides what is retried.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>

#include "vrixsdk/retry_options.h"
#include "vrixsdk/status.h"
#include "vrixsdk/transfer_status.h"

namespace vrixsdk {


// The one backoff of every retried request. After `failed` failed tries (1
// for the first) a pause drawn uniformly from 0 up to min(cap, base *
// 2^(failed-1)); a Retry-After of s seconds (retry_after_seconds >= 0)
// replaces the draw with min(cap, s).
std::chrono::milliseconds BackoffPause(std::chrono::milliseconds base,
                                       std::chrono::milliseconds cap, int failed,
                                       long retry_after_seconds, std::mt19937_64& random);

// The default rule of RetryOptions applied to one failure.
bool DefaultRetryable(const RetryOptions& retry, const Status& failed);

// A token bucket on a request clock: Reserve takes one token, and says when
// its taker may go; Acquire also waits until then. Takers are served in the
// order they arrived. Safe from any thread.
class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  // rate <= 0: no limit. `clock` null: the steady clock.
  explicit TokenBucket(double rate, double burst = 1.0, std::shared_ptr<RequestClock> clock = nullptr);

  // Takes a token without waiting. None when there was one; otherwise the
  // bucket is left in debt, and this is the time the taker may go, once the
  // debt is paid.
  std::optional<Clock::time_point> Reserve();
  // False, without a token, when `cancel` is set while waiting.
  bool Acquire(const std::atomic<bool>* cancel = nullptr);

 private:
  double rate_;
  double burst_;
  std::shared_ptr<RequestClock> clock_;
  std::mutex mu_;
  double tokens_;
  Clock::time_point last_;
};

// Pacing and retrying in one object, as every request of a client uses it.
class RequestPolicy {
 public:
  // `clock` null: the steady clock, and waits sleep (ending early on
  // cancellation). `cancel` may be null; when it becomes true, waits end and
  // Run returns kCancelled before the next try.
  RequestPolicy(RetryOptions retry, BackoffOptions backoff, PacingOptions pacing,
                std::shared_ptr<RequestClock> clock = nullptr,
                std::shared_ptr<const std::atomic<bool>> cancel = nullptr);

  // Seen for every failed try, with its number (1 for the first) and the
  // pause that follows it (negative when no try follows).
  using FailedTryHook =
      std::function<void(int try_number, const Status& failed, std::chrono::milliseconds pause)>;

  // The loop of every request: take a token, try, judge; on a retryable
  // failure pause and try again while retries remain. `attempt` gets the try
  // number (1 for the first) and returns that try's status. Returns the last
  // try's status.
  // A template, so the try of every listing page costs no function object.
  template <typename Attempt>
  Status Run(const Attempt& attempt, const FailedTryHook& on_failed = {}) {
    for (int try_number = 1;; ++try_number) {
      if (!Pace()) return Status::Cancelled();
      Status status = attempt(try_number);
      if (status.ok() || !AfterFailedTry(try_number, &status, on_failed)) return status;
    }
  }

  // Waits for one token of the bucket; false when cancelled.
  bool Pace();
  // Takes one token without waiting: none when the request may go now,
  // otherwise the time on clock() it may go. A loop that drives many
  // requests on one thread waits for it on a timer of its own.
  std::optional<RequestClock::TimePoint> TakeToken();
  RequestClock& clock() const { return *clock_; }
  // What follows failed try `try_number` (1 for the first) whose status is
  // *status, decided without waiting: the pause before the next try, or
  // none when no try follows (a cancellation then replaces *status). The
  // hooks are told as Run tells them. Run waits the pause itself; a loop
  // that drives many requests on one thread waits on a timer instead.
  std::optional<std::chrono::milliseconds> NextTry(int try_number, Status* status,
                                                   const FailedTryHook& on_failed = {});
  bool Retryable(const Status& failed) const;
  // The pause after `failed` failed tries, the last of them `last`.
  std::chrono::milliseconds PauseAfter(int failed, const Status& last);
  bool Cancelled() const { return cancel_ != nullptr && cancel_->load(); }
  const std::shared_ptr<const std::atomic<bool>>& cancel_flag() const { return cancel_; }

  const RetryOptions& retry() const { return retry_; }
  const BackoffOptions& backoff() const { return backoff_; }

 private:
  // After a failed try: NextTry, and its pause waited (true). False when no
  // try follows.
  bool AfterFailedTry(int try_number, Status* status, const FailedTryHook& on_failed);
  void Sleep(std::chrono::milliseconds pause);

  RetryOptions retry_;
  BackoffOptions backoff_;
  PacingOptions pacing_;
  std::shared_ptr<RequestClock> clock_;
  std::shared_ptr<const std::atomic<bool>> cancel_;
  std::unique_ptr<TokenBucket> bucket_;
  std::mutex random_mu_;
  std::mt19937_64 random_;
};

// What one exchange with the service came to, as a status: the transport's
// view first (refused locally, transport failure, HTTP status), then the
// reply's. `reply_ok` is whether the reply was read and its "code" was 0;
// `code` and `msg` are the reply's when the service refused; `readable`
// false for a reply that is not JSON or has members of the wrong type.
Status StatusOfExchange(const TransferStatus& transfer, bool readable, bool reply_ok, int code,
                        const std::string& msg, const std::string& bad_reply_why);

}  // namespace vrixsdk

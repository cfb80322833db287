// How the typed client paces its requests and which failed ones it tries
// again, with what pause between tries, on which clock (ClientOptions::retry,
// backoff, pacing and clock).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "status.h"

namespace vrixsdk {

// Which failures are worth another try. A service code, a local refusal, a
// certificate that does not verify and a host name that does not resolve
// never are: the same request would get the same answer.
struct RetryOptions {
  int max_retries = 10;        // tries after the first
  bool transport = true;       // refused or reset connections, time-outs
  bool throttled = true;       // HTTP 429
  bool server_errors = true;   // HTTP 5xx
  bool bad_replies = true;     // a 200 reply that cannot be read
  // When set, replaces the rule above (the counting tools try every failed
  // page the same number of times, whatever the cause).
  std::function<bool(const Status&)> retryable;
  // When set, a try that cannot reach the host at all (HostUnreachable) is
  // the last one while the flag is false, whatever the rules above say: a
  // wrong host ends a program's first request at once instead of after
  // every retry. The owner sets the flag once the server has answered
  // anything (see ClientOptions::on_exchange); from then on such failures
  // are retried as above, since a server that goes away mid-run may return.
  std::shared_ptr<const std::atomic<bool>> reached;
  // Told of every failed try of every request run through the policy, on
  // the thread that made it: the try's number (1 for the first), its status
  // and the pause before the next try (negative when none follows). Meant for
  // a program's log: it must be quick and must not throw. Null: nobody.
  std::function<void(int try_number, const Status& failed, std::chrono::milliseconds pause)>
      on_failed_try;
};

// True for a failure to reach the host at all: the connection was refused
// or the host name did not resolve.
bool HostUnreachable(const Status& failed);

// The pause before try n+1: drawn uniformly from 0 up to
// min(cap, base * 2^(n-1)) ("full jitter"). With honour_retry_after, a 429
// or 503 reply's Retry-After of s seconds gives min(cap, s) instead. A zero
// base never pauses on its own.
struct BackoffOptions {
  std::chrono::milliseconds base{100};
  std::chrono::milliseconds cap{20000};
  bool honour_retry_after = true;
};

// At most `requests_per_second` requests on average, in bursts of up to
// `burst` (0: one, which keeps any window of t seconds to at most
// 1 + rate * t requests); a rate of 0 does not pace.
struct PacingOptions {
  double requests_per_second = 0;
  double burst = 0;
};

// The time that pacing and the pauses between tries are measured on, and
// how a thread waits for it. The steady clock by default; tests hand in one
// whose waits only move its own time on. Safe from any thread.
class RequestClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~RequestClock() = default;
  virtual TimePoint Now() = 0;
  // Returns at `wake`, or false as soon as `cancel` (may be null) is set.
  virtual bool WaitUntil(TimePoint wake, const std::atomic<bool>* cancel) = 0;
};

// The steady clock, waited on by sleeping (cancellation seen within 100 ms).
std::shared_ptr<RequestClock> SteadyRequestClock();

}  // namespace vrixsdk

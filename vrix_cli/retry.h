// Retrying requests: capped exponential backoff with full jitter, and the
// rule that says which failures are worth another try.
//
// Transient (retried): a transport failure (no reply, connection refused or
// reset, time-out), an HTTP status 429 or 5xx, and a reply that is not a
// usable JSON object. Final (not retried): any other HTTP status, a request
// the client refused locally (a missing field), and every reply carrying a
// non-zero service "code": the service's codes describe the request itself
// (unknown account, bad signature, not found, not empty ...), so the same
// request would get the same answer. Throttling is told by HTTP status.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "vrixsdk/retry_policy.h"
#include "vrixsdk/transfer_status.h"

namespace vrixcli {

struct RetryPolicy {
  int retries = 10;  // tries after the first one
  std::chrono::milliseconds base{100};
  std::chrono::milliseconds cap{20000};
};

// Waiting between tries; tests replace it to run without real time.
using Sleeper = vrixsdk::Sleeper;
void RealSleep(std::chrono::milliseconds d);

// Delay before retry number `retry` (0 for the first retry): uniform in
// [0, min(cap, base * 2^retry)]. A Retry-After of the failed reply (seconds,
// -1 when none) replaces it, bounded by the cap. The walk's page fetches
// pause by the same BackoffPause.
std::chrono::milliseconds BackoffDelay(const RetryPolicy& policy, int retry,
                                       long retry_after_seconds, std::mt19937_64& rng);

enum class Verdict { kOk, kTransient, kFinal };

// What one try of a client operation came to.
struct Attempt {
  Verdict verdict = Verdict::kFinal;
  long retry_after_seconds = -1;  // honoured on 429 and 503 only
};

// Judges one finished client operation from its result, its reply text and
// what the transport saw.
Attempt JudgeAttempt(bool ok, const std::string& reply,
                     const vrixsdk::TransferStatus& transfer);

// Runs `attempt` until it succeeds, fails for good, or the retries are
// spent; returns the last verdict. `before_try` (may be empty) runs before
// every try, for the request pacer.
Verdict RunWithRetry(const RetryPolicy& policy, const std::function<Attempt()>& attempt,
                     const Sleeper& sleep, std::mt19937_64& rng,
                     const std::function<void()>& before_try = {});

}  // namespace vrixcli

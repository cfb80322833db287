/*
 * Builds the two retry policies and works out the pause before a retry. A throttled reply's
 * Retry-After wins when honoured; otherwise a full-jitter draw is taken under a doubling ceiling.
 */
#include "retry_policy.h"

#include <algorithm>

RetryPolicy RetryPolicy::ImmediateTries(int tries) {
  RetryPolicy policy;
  policy.max_tries = tries;
  return policy;
}

RetryPolicy RetryPolicy::Backoff(int tries) {
  RetryPolicy policy;
  policy.max_tries = tries;
  policy.backoff_base = std::chrono::milliseconds(100);
  policy.backoff_cap = std::chrono::seconds(20);
  policy.honour_retry_after = true;
  return policy;
}

std::chrono::milliseconds BackoffPause(std::chrono::milliseconds base,
                                       std::chrono::milliseconds cap, int failed,
                                       long retry_after_seconds, std::mt19937_64& random) {
  using std::chrono::milliseconds;
  const int64_t cap_ms = cap.count();
  if (retry_after_seconds >= 0) {
    // Compare in seconds first: a huge Retry-After must not overflow.
    if (retry_after_seconds >= cap_ms / 1000 + 1) return cap;
    return std::min(cap, milliseconds(int64_t{retry_after_seconds} * 1000));
  }
  if (base.count() <= 0 || failed < 1) return milliseconds(0);
  int64_t ceiling = base.count();
  // Doubling stops once the ceiling reaches the cap, so it cannot overflow; base 100 with failed 4
  // gives 100, 200, 400, 800.
  for (int i = 1; i < failed && ceiling < cap_ms; ++i) ceiling *= 2;
  ceiling = std::min(ceiling, cap_ms);
  std::uniform_int_distribution<int64_t> draw(0, ceiling);
  return milliseconds(draw(random));
}

std::chrono::milliseconds RetryPolicy::PauseAfter(int failed, const FailedTry& last,
                                                  std::mt19937_64& random) const {
  const bool throttled = last.transfer.http_status == 429 || last.transfer.http_status == 503;
  // -1 means no Retry-After, which sends BackoffPause to the jittered draw.
  const long retry_after =
      honour_retry_after && throttled ? last.transfer.retry_after_seconds : -1;
  return BackoffPause(backoff_base, backoff_cap, failed, retry_after, random);
}

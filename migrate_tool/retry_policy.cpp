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

std::chrono::milliseconds RetryPolicy::PauseAfter(int failed, const FailedTry& last,
                                                  std::mt19937_64& random) const {
  using std::chrono::milliseconds;
  const int64_t cap = backoff_cap.count();
  if (honour_retry_after && last.transfer.retry_after_seconds >= 0 &&
      (last.transfer.http_status == 429 || last.transfer.http_status == 503)) {
    // Compare in seconds first: a huge Retry-After must not overflow.
    if (last.transfer.retry_after_seconds >= cap / 1000 + 1) return backoff_cap;
    return std::min(backoff_cap, milliseconds(int64_t{last.transfer.retry_after_seconds} * 1000));
  }
  if (backoff_base.count() <= 0 || failed < 1) return milliseconds(0);
  int64_t ceiling = backoff_base.count();
  for (int i = 1; i < failed && ceiling < cap; ++i) ceiling *= 2;
  ceiling = std::min(ceiling, cap);
  std::uniform_int_distribution<int64_t> draw(0, ceiling);
  return milliseconds(draw(random));
}

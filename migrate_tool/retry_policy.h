// How a listing page is tried again after a failed try, and the optional
// pacing of requests shared by every worker of a walk.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "vrixsdk/transfer_status.h"

// One try of a listing page that did not give a usable page.
struct FailedTry {
  std::string reply;            // the reply text the client left
  bool client_failed = false;   // the client's operation returned false
  int code = 0;                 // "code" of that reply as the walk reads it
  vrixsdk::TransferStatus transfer;
};

struct RetryPolicy {
  // Tries per page, the first included (at least 1).
  int max_tries = 3;
  // Pause before try n+1: a uniformly drawn time from 0 up to
  // min(backoff_cap, backoff_base * 2^(n-1)) ("full jitter"). A zero base
  // means the tries follow one another at once.
  std::chrono::milliseconds backoff_base{0};
  std::chrono::milliseconds backoff_cap{0};
  // On status 429 or 503 with a Retry-After of s seconds, the pause is
  // min(backoff_cap, s) instead of the drawn one.
  bool honour_retry_after = false;
  // Whether a failed try is worth another; null: every failure is.
  std::function<bool(const FailedTry&)> retryable;

  // Three tries without a pause: what the count and download-URL tools do.
  static RetryPolicy ImmediateTries(int tries = 3);
  // Up to `tries` tries with capped exponential backoff (base 100 ms, cap
  // 20 s), full jitter and Retry-After honoured.
  static RetryPolicy Backoff(int tries);

  // The pause after `failed` tries of one page have failed, the last with
  // `last`. `random` draws the jitter.
  std::chrono::milliseconds PauseAfter(int failed, const FailedTry& last,
                                       std::mt19937_64& random) const;
};

// The one backoff of every retried request (listing pages and single
// operations alike). After `failed` failed tries (1 for the first), a pause
// drawn uniformly from 0 up to min(cap, base * 2^(failed-1)) ("full
// jitter"); a server's Retry-After of s seconds (retry_after_seconds >= 0)
// replaces the draw with min(cap, s). A zero base never pauses on its own.
std::chrono::milliseconds BackoffPause(std::chrono::milliseconds base,
                                       std::chrono::milliseconds cap, int failed,
                                       long retry_after_seconds, std::mt19937_64& random);

// Paces requests, e.g. a token bucket shared by all workers of a walk.
// BeforeRequest is called, on the requesting thread, before every listing
// request and may block until the request may go.
class RequestPacer {
 public:
  virtual ~RequestPacer() = default;
  virtual void BeforeRequest() = 0;
};

// Waits for a pause; tests hand in one that records instead of sleeping.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

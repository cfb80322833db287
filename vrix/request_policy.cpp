#include "vrix/request_policy.h"

#include <curl/curl.h>

#include <algorithm>
#include <thread>

namespace vrixsdk {

namespace {

constexpr std::chrono::milliseconds kCancelCheck{100};

class SteadyClock : public RequestClock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  // Sleeps in slices short enough to notice `cancel`.
  bool WaitUntil(TimePoint wake, const std::atomic<bool>* cancel) override {
    if (cancel == nullptr) {
      std::this_thread::sleep_until(wake);
      return true;
    }
    for (;;) {
      if (cancel->load()) return false;
      const auto now = std::chrono::steady_clock::now();
      if (now >= wake) return true;
      std::this_thread::sleep_until(std::min(wake, now + kCancelCheck));
    }
  }
};

}  // namespace

std::shared_ptr<RequestClock> SteadyRequestClock() {
  static const std::shared_ptr<RequestClock> steady = std::make_shared<SteadyClock>();
  return steady;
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
  for (int i = 1; i < failed && ceiling < cap_ms; ++i) ceiling *= 2;
  ceiling = std::min(ceiling, cap_ms);
  std::uniform_int_distribution<int64_t> draw(0, ceiling);
  return milliseconds(draw(random));
}

bool HostUnreachable(const Status& failed) {
  return failed.kind() == StatusKind::kTransport &&
         (failed.curl_code() == CURLE_COULDNT_CONNECT || failed.curl_code() == CURLE_COULDNT_RESOLVE_HOST);
}

bool DefaultRetryable(const RetryOptions& retry, const Status& failed) {
  switch (failed.kind()) {
    case StatusKind::kTransport:
      return retry.transport && failed.retryable();
    case StatusKind::kHttpStatus:
      if (failed.http_status() == 429) return retry.throttled;
      return retry.server_errors && failed.http_status() >= 500 && failed.http_status() <= 599;
    case StatusKind::kBadReply:
      return retry.bad_replies;
    case StatusKind::kOk:
    case StatusKind::kService:
    case StatusKind::kLocal:
    case StatusKind::kCancelled:
      return false;
  }
  return false;
}

// ---- token bucket ------------------------------------------------------------

TokenBucket::TokenBucket(double rate, double burst, std::shared_ptr<RequestClock> clock)
    : rate_(rate),
      burst_(std::max(1.0, burst)),
      clock_(clock ? std::move(clock) : SteadyRequestClock()),
      tokens_(burst_),
      last_(clock_->Now()) {}

std::optional<TokenBucket::Clock::time_point> TokenBucket::Reserve() {
  if (rate_ <= 0) return std::nullopt;
  std::lock_guard<std::mutex> lock(mu_);
  const Clock::time_point now = clock_->Now();
  if (now > last_) {
    const double elapsed = std::chrono::duration<double>(now - last_).count();
    tokens_ = std::min(burst_, tokens_ + elapsed * rate_);
    last_ = now;
  }
  // Taking the token may leave the bucket in debt: the taker then waits
  // until the debt is paid, and later takers queue behind it.
  tokens_ -= 1.0;
  if (tokens_ >= 0) return std::nullopt;
  return last_ + std::chrono::duration_cast<Clock::duration>(
                     std::chrono::duration<double>(-tokens_ / rate_));
}

bool TokenBucket::Acquire(const std::atomic<bool>* cancel) {
  const std::optional<Clock::time_point> wake = Reserve();
  if (wake && !clock_->WaitUntil(*wake, cancel)) return false;
  return cancel == nullptr || !cancel->load();
}

// ---- the policy --------------------------------------------------------------

RequestPolicy::RequestPolicy(RetryOptions retry, BackoffOptions backoff, PacingOptions pacing,
                             std::shared_ptr<RequestClock> clock,
                             std::shared_ptr<const std::atomic<bool>> cancel)
    : retry_(std::move(retry)),
      backoff_(backoff),
      pacing_(pacing),
      clock_(clock ? std::move(clock) : SteadyRequestClock()),
      cancel_(std::move(cancel)),
      random_(std::random_device{}()) {
  retry_.max_retries = std::max(0, retry_.max_retries);
  if (pacing_.requests_per_second > 0) {
    // A burst of one keeps any window of t seconds to at most 1 + rate * t
    // requests.
    const double burst = pacing_.burst > 0 ? pacing_.burst : 1.0;
    bucket_ = std::make_unique<TokenBucket>(pacing_.requests_per_second, burst, clock_);
  }
}

bool RequestPolicy::Pace() {
  if (Cancelled()) return false;
  if (bucket_ == nullptr) return true;
  return bucket_->Acquire(cancel_.get());
}

std::optional<RequestClock::TimePoint> RequestPolicy::TakeToken() {
  if (bucket_ == nullptr) return std::nullopt;
  return bucket_->Reserve();
}

bool RequestPolicy::Retryable(const Status& failed) const {
  if (failed.kind() == StatusKind::kCancelled) return false;
  if (retry_.reached != nullptr && !retry_.reached->load() && HostUnreachable(failed)) return false;
  if (retry_.retryable) return retry_.retryable(failed);
  return DefaultRetryable(retry_, failed);
}

std::chrono::milliseconds RequestPolicy::PauseAfter(int failed, const Status& last) {
  const long status = last.http_status();
  const bool throttled = status == 429 || status == 503;
  const long retry_after =
      backoff_.honour_retry_after && throttled ? last.retry_after_seconds() : -1;
  std::lock_guard<std::mutex> lock(random_mu_);
  return BackoffPause(backoff_.base, backoff_.cap, failed, retry_after, random_);
}

void RequestPolicy::Sleep(std::chrono::milliseconds pause) {
  if (pause.count() <= 0) return;
  clock_->WaitUntil(clock_->Now() + pause, cancel_.get());
}

std::optional<std::chrono::milliseconds> RequestPolicy::NextTry(int try_number, Status* status,
                                                                const FailedTryHook& on_failed) {
  if (Cancelled()) {
    *status = Status::Cancelled();
    return std::nullopt;
  }
  const bool again = try_number <= retry_.max_retries && Retryable(*status);
  const std::chrono::milliseconds pause =
      again ? PauseAfter(try_number, *status) : std::chrono::milliseconds(-1);
  if (retry_.on_failed_try) retry_.on_failed_try(try_number, *status, pause);
  if (on_failed) on_failed(try_number, *status, pause);
  if (!again) return std::nullopt;
  return pause;
}

bool RequestPolicy::AfterFailedTry(int try_number, Status* status,
                                   const FailedTryHook& on_failed) {
  const std::optional<std::chrono::milliseconds> pause = NextTry(try_number, status, on_failed);
  if (pause) Sleep(*pause);
  return pause.has_value();
}

// ---- judging one exchange ---------------------------------------------------------

namespace {

// libcurl results that another try cannot mend: the request was never made
// as asked, the peer's certificate does not verify, the name does not
// resolve, or the reply broke a bound of ours.
bool FinalCurlCode(int code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_FAILED_INIT:
    case CURLE_URL_MALFORMAT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_FILESIZE_EXCEEDED:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_ABORTED_BY_CALLBACK:
      return true;
    default:
      return false;
  }
}

}  // namespace

Status StatusOfExchange(const TransferStatus& transfer, bool readable, bool reply_ok, int code,
                        const std::string& msg, const std::string& bad_reply_why) {
  if (transfer.curl_code == CURLE_FAILED_INIT) return Status::Local(transfer.error);
  if (transfer.curl_code != 0) {
    const bool final = FinalCurlCode(transfer.curl_code) || transfer.reply_too_large ||
                       transfer.sink_refused;
    std::string reason = transfer.error.empty()
                             ? std::string(curl_easy_strerror(static_cast<CURLcode>(transfer.curl_code)))
                             : transfer.error;
    return Status::Transport(transfer.curl_code, std::move(reason), !final);
  }
  if (transfer.http_status != 0 && transfer.http_status != 200) {
    return Status::HttpStatus(transfer.http_status, transfer.retry_after_seconds);
  }
  if (!readable) return Status::BadReply(bad_reply_why);
  if (!reply_ok) return Status::Service(code, msg);
  return Status();
}

}  // namespace vrixsdk

#include "vrixsdk/status.h"

#include <cstdio>
#include <cstdlib>

#include "endpoint.h"

namespace vrixsdk {

namespace {
std::string BadAccessText(const Status& status) {
  return "StatusOr::value() of a failure: " + status.ToString();
}
}  // namespace

BadStatusOrAccess::BadStatusOrAccess(Status status)
    : status_(std::move(status)), what_(BadAccessText(status_)) {}

namespace detail {
void AbortBadStatusOrAccess(const Status& status) {
  std::fprintf(stderr, "vrixsdk: %s\n", BadAccessText(status).c_str());
  std::abort();
}
}  // namespace detail

Status Status::Transport(int curl_code, std::string reason, bool retryable) {
  Status s;
  s.kind_ = StatusKind::kTransport;
  s.curl_code_ = curl_code;
  s.message_ = std::move(reason);
  s.retryable_ = retryable;
  return s;
}

Status Status::HttpStatus(long http_status, long retry_after_seconds) {
  Status s;
  s.kind_ = StatusKind::kHttpStatus;
  s.http_status_ = http_status;
  s.retry_after_ = retry_after_seconds;
  s.retryable_ = http_status == 429 || (http_status >= 500 && http_status <= 599);
  s.message_ = "HTTP status " + std::to_string(http_status);
  return s;
}

Status Status::Service(int code, std::string msg) {
  Status s;
  s.kind_ = StatusKind::kService;
  s.service_code_ = code;
  s.message_ = std::move(msg);
  return s;
}

Status Status::BadReply(std::string why) {
  Status s;
  s.kind_ = StatusKind::kBadReply;
  s.message_ = std::move(why);
  s.retryable_ = true;
  return s;
}

Status Status::Local(std::string why) {
  Status s;
  s.kind_ = StatusKind::kLocal;
  s.message_ = std::move(why);
  return s;
}

Status Status::Cancelled() {
  Status s;
  s.kind_ = StatusKind::kCancelled;
  s.message_ = "cancelled";
  return s;
}

std::string Status::ToString() const {
  switch (kind_) {
    case StatusKind::kOk:
      return "ok";
    case StatusKind::kService:
      return "service code " + std::to_string(service_code_) + ": " + PrintableValue(message_);
    case StatusKind::kBadReply:
      return "unusable reply: " + PrintableValue(message_);
    case StatusKind::kTransport:
    case StatusKind::kHttpStatus:
    case StatusKind::kLocal:
    case StatusKind::kCancelled:
      return PrintableValue(message_);
  }
  return PrintableValue(message_);
}

}  // namespace vrixsdk

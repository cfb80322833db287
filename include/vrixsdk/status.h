// The outcome of one call of the typed client: ok, or why not. A value type,
// cheap to copy; never thrown itself. StatusOr<T> holds either a T or a
// failed Status.
#pragma once

#include <cassert>
#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace vrixsdk {

// What kind of failure a Status stands for.
enum class StatusKind {
  kOk,
  kTransport,   // no usable HTTP exchange: refused, reset, timed out, TLS, DNS
  kHttpStatus,  // the server answered with a status other than 200
  kService,     // the service answered with a non-zero "code"
  kBadReply,    // a reply that is not JSON, or whose members have the wrong type or range
  kLocal,       // refused before sending: a bad argument, a local file, a setting
  kCancelled,   // the caller's cancellation flag ended the call
};

// Codes of the service that callers tell apart. Any other code is passed on
// as it came.
constexpr int kServiceCodeNoSuchBucket = 20001;
constexpr int kServiceCodeBucketExists = 20002;
constexpr int kServiceCodeNotFound = 30001;
constexpr int kServiceCodeNotDirectory = 30002;
constexpr int kServiceCodeIsDirectory = 30003;
constexpr int kServiceCodeAlreadyExists = 30004;
constexpr int kServiceCodeDirectoryNotEmpty = 30005;
constexpr int kServiceCodeNoParts = 40001;
constexpr int kServiceCodePartsGap = 40002;

class Status {
 public:
  // Ok.
  Status() = default;

  static Status Transport(int curl_code, std::string reason, bool retryable);
  static Status HttpStatus(long http_status, long retry_after_seconds = -1);
  // A non-zero service code and the reply's "msg".
  static Status Service(int code, std::string msg);
  static Status BadReply(std::string why);
  static Status Local(std::string why);
  static Status Cancelled();

  bool ok() const { return kind_ == StatusKind::kOk; }
  explicit operator bool() const { return ok(); }
  StatusKind kind() const { return kind_; }
  // The service's "code" (kService), else 0.
  int service_code() const { return service_code_; }
  // The service's "msg", libcurl's reason, or the client's own text.
  const std::string& message() const { return message_; }
  // The HTTP status of a kHttpStatus failure, else 0.
  long http_status() const { return http_status_; }
  // libcurl's result code of a kTransport failure, else 0.
  int curl_code() const { return curl_code_; }
  // A server's Retry-After in whole seconds; -1 when none.
  long retry_after_seconds() const { return retry_after_; }
  // Whether the same request may succeed when sent again: transport
  // failures but certificate and name-resolution failures, HTTP 429 and 5xx,
  // and bad replies. Never a service code or a local refusal.
  bool retryable() const { return retryable_; }

  // One printable line for a person: "service code 30001: not found",
  // "HTTP status 503", "Couldn't connect to server", ... Bytes below 0x20
  // and 0x7F are shown as \xHH; never holds a URL or a secret.
  std::string ToString() const;

  bool IsNotFound() const {
    return kind_ == StatusKind::kService && service_code_ == kServiceCodeNotFound;
  }

 private:
  StatusKind kind_ = StatusKind::kOk;
  int service_code_ = 0;
  int curl_code_ = 0;
  long http_status_ = 0;
  long retry_after_ = -1;
  bool retryable_ = false;
  std::string message_;
};

// What StatusOr<T>::value() throws when it holds no value: the failed
// Status, and "StatusOr::value() of a failure: " + its ToString() as what().
class BadStatusOrAccess : public std::exception {
 public:
  explicit BadStatusOrAccess(Status status);
  const char* what() const noexcept override { return what_.c_str(); }
  const Status& status() const { return status_; }

 private:
  Status status_;
  std::string what_;
};

namespace detail {
// Prints the line above to standard error and aborts: value() of a failure
// in a program built without exceptions.
[[noreturn]] void AbortBadStatusOrAccess(const Status& status);
[[noreturn]] inline void FailStatusOrAccess(const Status& status) {
#if defined(__cpp_exceptions) || defined(__EXCEPTIONS)
  throw BadStatusOrAccess(status);
#else
  AbortBadStatusOrAccess(status);
#endif
}
}  // namespace detail

// Either a value or a failed Status. value() of a failed one throws
// BadStatusOrAccess (aborts with the status printed where exceptions are
// off); operator* and operator-> are unchecked, as std::optional's are, and
// reading through them after a failure is a programming error (asserted).
template <typename T>
class StatusOr {
 public:
  // A failed result; `status` must not be ok.
  StatusOr(Status status) : status_(std::move(status)) {  // NOLINT(google-explicit-constructor)
    assert(!status_.ok());
    if (status_.ok()) status_ = Status::Local("no value");
  }
  StatusOr(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return status_.ok(); }
  explicit operator bool() const { return ok(); }
  const Status& status() const { return status_; }

  const T& value() const& {
    if (!ok()) detail::FailStatusOrAccess(status_);
    return *value_;
  }
  T& value() & {
    if (!ok()) detail::FailStatusOrAccess(status_);
    return *value_;
  }
  T&& value() && {
    if (!ok()) detail::FailStatusOrAccess(status_);
    return std::move(*value_);
  }
  const T& operator*() const& {
    assert(ok());
    return *value_;
  }
  T& operator*() & {
    assert(ok());
    return *value_;
  }
  T&& operator*() && {
    assert(ok());
    return std::move(*value_);
  }
  const T* operator->() const {
    assert(ok());
    return &*value_;
  }
  T* operator->() {
    assert(ok());
    return &*value_;
  }

 private:
  Status status_;
  std::optional<T> value_;
};

}  // namespace vrixsdk

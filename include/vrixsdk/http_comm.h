// HTTPCOMM: one GET or POST at a time over a single libcurl easy handle that
// lives as long as the object, so connections are reused between requests.
// A request succeeds only when the server answers with status 200.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace vrixsdk {

// libcurl body sink: appends size * nmemb bytes from ptr to the std::string
// that stream points to and reports them all as taken.
size_t write_data(void* ptr, size_t size, size_t nmemb, void* stream);

// How the transport reads its settings map. Only "HOST" and "TimeOut" are
// consulted; an absent or empty entry gives the default.
// Host header value: "HOST", else DefaultApiHost().
std::string HostHeaderFrom(const std::map<std::string, std::string>& httpHeader);
// Connection time-out in seconds: "TimeOut" read like atoll (letters give 0,
// which libcurl takes as its own default); 600 when absent or empty, and also
// when the number is negative or does not fit in 32 bits.
long ConnectTimeoutFrom(const std::map<std::string, std::string>& httpHeader);

constexpr long kDefaultConnectTimeoutSeconds = 600;

class HTTPCOMM {
 public:
  HTTPCOMM();
  virtual ~HTTPCOMM();
  HTTPCOMM(const HTTPCOMM&) = delete;
  HTTPCOMM& operator=(const HTTPCOMM&) = delete;

  // Status of the latest request; 0 before the first one and when no status
  // line arrived.
  long http_code;

  // POST `data` byte for byte (any bytes, NUL included, may be empty) in
  // HTTP/1.0. True exactly when the status is 200.
  bool post(const std::string& url, const std::string& data,
            const std::map<std::string, std::string>& httpHeader);
  // GET without a body. The handle keeps the HTTP version a previous post
  // set, so a GET after a POST goes out in HTTP/1.0.
  bool get(const std::string& url,
           const std::map<std::string, std::string>& httpHeader);

  // Body of the latest reply as it arrived (also after a failure); valid
  // until the next request on this object.
  const std::string& GetHttpData() const { return str_http_response_; }
  // Every failure text of the object's life, one after the other.
  std::string GetErrMsg() const { return err_msg_.str(); }

 private:
  struct EasyDeleter {
    void operator()(void* handle) const;
  };

  // Options every request sets: URL, time-outs, the Host header list and the
  // body sink. Returns the header list, which must outlive the transfer.
  struct HeaderListDeleter {
    void operator()(void* list) const;
  };
  using HeaderList = std::unique_ptr<void, HeaderListDeleter>;
  HeaderList prepare(const std::string& url,
                     const std::map<std::string, std::string>& httpHeader);
  // Runs the transfer and reads the status into http_code.
  void perform();

  std::stringstream err_msg_;
  std::string str_http_response_;
  std::unique_ptr<void, EasyDeleter> m_http_curl_;
};

}  // namespace vrixsdk

// HTTPCOMM: one GET or POST at a time over a single libcurl easy handle that
// lives as long as the object, so connections are reused between requests.
// A request succeeds only when the transfer completed and the server answered
// with status 200; a transfer broken off, timed out or too large fails
// whatever status came first.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "vrixsdk/client_options.h"
#include "vrixsdk/transfer_status.h"

namespace vrixsdk {

class MultiPoll;
class VRIX;

// libcurl body sink: appends size * nmemb bytes from ptr to the std::string
// that stream points to and reports them all as taken.
size_t write_data(void* ptr, size_t size, size_t nmemb, void* stream);

// How the transport reads its settings map. Only "HOST" and "TimeOut" are
// consulted; an absent or empty entry gives the default.
// Host header value: "HOST", else `fallback` (the host[:port] of the API host).
std::string HostHeaderFrom(const std::map<std::string, std::string>& httpHeader,
                           const std::string& fallback);
// Connection time-out in seconds: "TimeOut" read like atoll (letters give 0,
// which libcurl takes as its own default); `fallback` when absent or empty,
// and also when the number is negative or does not fit in 32 bits.
long ConnectTimeoutFrom(const std::map<std::string, std::string>& httpHeader,
                        long fallback);

// An error reply (status other than 200) is kept only up to this size; a
// longer one is cut off there and the transfer aborted.
constexpr std::size_t kMaxErrorBodyBytes = std::size_t{64} << 10;

class HTTPCOMM {
 public:
  // With DefaultClientOptions(); when the process's VRIX_* variables are
  // unusable, every request fails locally and sends nothing.
  HTTPCOMM();
  explicit HTTPCOMM(const ClientOptions& options);
  virtual ~HTTPCOMM();
  HTTPCOMM(const HTTPCOMM&) = delete;
  HTTPCOMM& operator=(const HTTPCOMM&) = delete;

  // Settings of the requests that follow. Unusable options (see
  // ValidateClientOptions) make every request fail locally.
  void SetOptions(const ClientOptions& options);

  // Status of the latest request; 0 before the first one and when no status
  // line arrived.
  long http_code;

  // POST `data` byte for byte (any bytes, NUL included, may be empty) in
  // HTTP/1.0. True exactly when the transfer completed with status 200.
  bool post(const std::string& url, const std::string& data,
            const std::map<std::string, std::string>& httpHeader);
  // GET without a body. The handle keeps the HTTP version a previous post
  // set, so a GET after a POST goes out in HTTP/1.0.
  bool get(const std::string& url,
           const std::map<std::string, std::string>& httpHeader);

  // Receives the body of a streamed 200 reply piece by piece, in order;
  // returning false aborts the transfer, which then fails.
  using BodySink = std::function<bool(const char* data, std::size_t size)>;
  // GET whose 200 body goes to `sink` as it arrives and is not kept, so
  // max_reply_bytes does not bound it; the connection and stall time-outs
  // do, and the request time-out when `request_timeout_seconds` is negative
  // (the options' one) or positive (that one); 0 sets none, for bodies
  // whose size makes any fixed bound wrong. The Host header is the URL's
  // own unless "HOST" gives one. A reply of another status is kept for
  // GetHttpData as with get(); a broken transfer or a refusing sink fails.
  // A retried request starts the body again from its first byte, so a sink
  // that writes a file must start it again too.
  bool get_stream(const std::string& url, const std::map<std::string, std::string>& httpHeader,
                  const BodySink& sink, long request_timeout_seconds = -1);

  // Body of the latest reply as it arrived (also after a failure, an error
  // body cut at kMaxErrorBodyBytes); valid until the next request.
  const std::string& GetHttpData() const { return str_http_response_; }
  // The failure texts of the object, one after the other: the latest ones
  // that fit in kMaxErrMsgBytes (older ones dropped whole, so a pooled
  // connection's record stays bounded), each URL's "sign" value shown as
  // "-" so that no request signature is kept.
  std::string GetErrMsg() const { return err_msg_; }
  static constexpr std::size_t kMaxErrMsgBytes = 16 * 1024;
  // libcurl's result, its reason, the status and Retry-After of the latest
  // request.
  const TransferStatus& LastTransfer() const { return last_transfer_; }

 private:
  struct EasyDeleter {
    void operator()(void* handle) const;
  };
  struct HeaderListDeleter {
    void operator()(void* list) const;
  };
  using HeaderList = std::unique_ptr<void, HeaderListDeleter>;
  struct MultiDeleter {
    void operator()(void* multi) const;
  };

  friend class VRIX;  // hands GETs to a loop that drives many handles

  // What the write and header callbacks of one transfer work on, and what
  // its end needs of its start.
  struct Exchange {
    HTTPCOMM* self = nullptr;
    long status = -1;  // the reply's status, read at its first body bytes
    std::size_t max_body = 0;
    bool over_cap = false;
    const BodySink* sink = nullptr;  // a streamed GET
    bool sink_refused = false;
    bool post = false;
    std::string url;  // for the exchange record only
    std::chrono::steady_clock::time_point started;
  };
  static size_t OnBody(char* ptr, size_t size, size_t nmemb, void* userdata);
  static size_t OnHeader(char* ptr, size_t size, size_t nmemb, void* userdata);

  // BeginRequest, the transfer, EndRequest.
  bool request(const std::string& url, const std::string* body,
               const std::map<std::string, std::string>& httpHeader,
               const BodySink* sink = nullptr, long stream_timeout_seconds = -1);
  // Sets the per-request options (URL, protocols, Host header, bounds,
  // sinks) on the handle. `body` null for a GET; `sink` set: a streamed GET
  // with that request time-out. False, with LastTransfer() saying why, when
  // the request is refused before any transfer.
  bool BeginRequest(const std::string& url, const std::string* body,
                    const std::map<std::string, std::string>& httpHeader,
                    const BodySink* sink = nullptr, long stream_timeout_seconds = -1);
  // Judges the transfer begun with libcurl's result for it, and takes from
  // the handle everything of that request. True for a completed 200.
  bool EndRequest(int curl_result);
  // Runs the transfer set up on the handle through the object's own multi
  // handle; libcurl's result.
  int Perform();
  // get() in two halves, for a loop that drives many handles on one
  // thread: the easy handle set up for the GET (null, the failure noted,
  // when refused), then its end with libcurl's result.
  void* BeginGet(const std::string& url, const std::map<std::string, std::string>& httpHeader);
  bool EndGet(const std::string& url, int curl_result);
  void NoteFailedGet(const std::string& url);
  void NoteFailure(const char* before_url, const std::string& url, const char* before_code);

  std::string err_msg_;
  std::deque<std::size_t> err_msg_lengths_;  // of each text in err_msg_, oldest first
  std::string str_http_response_;
  std::unique_ptr<void, EasyDeleter> m_http_curl_;
  // Drives the handle's transfers and keeps its connections between them.
  std::unique_ptr<void, MultiDeleter> multi_;
  // Perform's poll loop; kept between transfers for its buffers.
  std::unique_ptr<MultiPoll> poll_;
  Exchange exchange_;
  char error_text_[256] = {};  // libcurl's CURL_ERROR_SIZE
  ClientOptions options_;
  std::string default_host_;  // Host header when "HOST" gives none
  std::string refusal_;       // why every request fails locally, if it does
  TransferStatus last_transfer_;
  // Kept between requests so that a request on the same host costs no
  // allocation for them and libcurl parses no option twice.
  std::string protocols_;    // CURLOPT_PROTOCOLS_STR (and the proxy for it) as last set
  std::string host_line_;    // "Host: ..." of host_header_
  HeaderList host_header_;
  std::string origin_, target_;
};

}  // namespace vrixsdk

// A small HTTP/1.1 server on libmicrohttpd: one thread per connection, so a
// handler may block (latency, stalls) without holding up other clients.
// The handler sees the raw request target and the whole body; a reply's
// stored bytes are sent from where they are kept, without a copy.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "emu_bytes.h"

struct MHD_Daemon;

namespace vrixemu::detail {

struct HttpRequest {
  std::string method;
  std::string target;   // raw: path and query, as sent
  std::string version;  // "HTTP/1.1"
  std::string host;     // Host header, empty when absent
  Bytes body;
  // When the request line was read: tests of pacing look at the spacing.
  std::chrono::steady_clock::time_point arrival;
};

struct HttpReply {
  int status = 200;
  std::string body;
  // Stored bytes sent in place of `body` when not empty.
  Bytes content;
  std::string content_type = "application/json";
  bool drop = false;  // close the connection without any reply
  std::vector<std::pair<std::string, std::string>> headers;  // added as they are
};

// A certificate chain and its private key, PEM text, for HTTPS.
struct TlsCredentials {
  std::string cert_pem;
  std::string key_pem;
  bool enabled() const { return !cert_pem.empty(); }
};

class HttpServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  explicit HttpServer(Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds listen:port (port 0: any free port) and serves until Stop, over
  // TLS when `tls` is enabled, taking request heads of up to
  // `max_head_bytes`. Returns the bound port; throws std::runtime_error on
  // failure.
  int Start(const std::string& listen, int port, const TlsCredentials& tls = TlsCredentials(),
            std::size_t max_head_bytes = std::size_t{1} << 20);
  // Closes every connection and joins the server threads. Handlers still
  // running must be released by the caller first.
  void Stop();
  int port() const { return port_; }
  bool running() const { return daemon_ != nullptr; }
  // A mark of the connections opened so far, and a wait (at most `limit`)
  // until every connection opened after the mark is closed; false when one
  // is still open. Once a client is gone and its connections are closed,
  // every request it sent has been answered or dropped, and logged.
  std::uint64_t ConnectionMark();
  bool WaitUntilClosedSince(std::uint64_t mark, std::chrono::milliseconds limit);

  // The handler entry point for libmicrohttpd (not for callers).
  HttpReply Dispatch(const HttpRequest& request) { return handler_(request); }
  // libmicrohttpd's word of a connection opened or closed.
  void NoteConnection(const void* connection, bool opened);

 private:
  Handler handler_;
  TlsCredentials tls_;  // libmicrohttpd reads the PEM texts while it runs
  MHD_Daemon* daemon_ = nullptr;
  int port_ = 0;
  std::mutex connections_mutex_;
  std::condition_variable connections_changed_;
  std::map<const void*, std::uint64_t> open_connections_;  // and the order each was opened in
  std::uint64_t connections_opened_ = 0;
};

}  // namespace vrixemu::detail

// Helpers shared by the client's tests: an independent signature oracle
// (OpenSSL HMAC-SHA1 and Base64, percent-encoding written here), URL
// pieces, plain libcurl fetches, and a raw loopback HTTP server that records
// request bytes exactly as they arrived.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace clienttest {

using Fields = std::map<std::string, std::string>;

// Keeps A-Z a-z 0-9 - _ . ; every other byte becomes %XX (uppercase hex).
std::string PercentEncode(const std::string& text);
// PercentEncode(Base64(HMAC-SHA1(key, PercentEncode(text)))) with OpenSSL.
std::string OracleSign(const std::string& text, const std::string& key);
// The request signature: api path + "&name=value"... in name order, signed.
std::string OracleRequestSign(const Fields& fields, const std::string& api,
                              const std::string& key);
// "name=PercentEncode(value)&" for every field, in name order.
std::string OracleQuery(const Fields& fields);

// A local reply as the client writes it.
std::string LocalReply(int code, const std::string& message);

// The query of a URL or request target, split at "&" and "=" (values left
// encoded), in the order they stand.
std::vector<std::pair<std::string, std::string>> QueryPairs(const std::string& url);
// The (encoded) value of the first field `name` of the query; "" if absent.
std::string QueryValue(const std::string& url, const std::string& name);
bool HasQueryField(const std::string& url, const std::string& name);

// GET with plain libcurl (no VRIX code involved); for https, `ca_file` is
// the trusted bundle.
struct Fetched {
  int curl_code = -1;
  long status = 0;
  std::string body;
};
Fetched FetchUrl(const std::string& url, const std::string& ca_file = "");

// Random bytes, NULs included.
std::string RandomBytes(size_t n, uint32_t seed);

// Removes the proxy variables so that loopback requests go straight to the
// server under test.
void ClearProxyEnvironment();

// Accepts connections on 127.0.0.1:<free port>, records every request
// (request line, headers and body, byte for byte) and answers each with
// `reply`. Closes the connection after each reply, or with `keep_alive`
// serves further requests on it until the client closes it.
class RawHttpServer {
 public:
  explicit RawHttpServer(std::string reply, bool keep_alive = false);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  int port() const { return port_; }
  std::string Url(const std::string& target) const;
  std::vector<std::string> Requests() const;
  int Connections() const { return connections_; }

 private:
  void Serve();
  // Reads, records and answers one request; false when the connection
  // ended instead.
  bool Handle(int fd);

  std::string reply_;
  bool keep_alive_;
  std::atomic<int> connections_{0};
  std::atomic<int> active_fd_{-1};
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Splits a raw request into its head (up to the blank line) and body.
std::pair<std::string, std::string> SplitRequest(const std::string& raw);
// Values of every header named `name` (case-insensitive) in a request head.
std::vector<std::string> HeaderValues(const std::string& head, const std::string& name);

// A loopback port on which nothing listens: a bound socket that never
// listens, so connections are refused, and nobody else can take the port
// while the object lives.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace clienttest

// A small HTTP client for tests and benchmarks that talk to the emulator:
// libcurl for the wire, OpenSSL for the signatures. It shares no code with
// the SDK or with the emulator, so it checks both from the outside.
#pragma once

#include <map>
#include <memory>
#include <string>

typedef void CURL;

namespace emuclient {

struct HttpResult {
  long status = 0;         // 0: no status line arrived
  std::string body;
  int curl_code = 0;       // CURLcode of the transfer
  std::string error;       // libcurl's error text when curl_code != 0
};

struct HttpOptions {
  long timeout_ms = 10000;   // whole transfer
  bool http10 = false;
  std::string host_header;   // replaces the Host header when not empty
};

// One keep-alive connection (a reused libcurl handle). Not thread-safe.
class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  HttpResult Get(const std::string& url, const HttpOptions& options = HttpOptions());
  HttpResult Post(const std::string& url, const std::string& body,
                  const HttpOptions& options = HttpOptions());
  HttpResult Send(const std::string& method, const std::string& url, const std::string& body,
                  const HttpOptions& options = HttpOptions());

 private:
  struct Deleter {
    void operator()(CURL* handle) const;
  };
  std::unique_ptr<CURL, Deleter> handle_;
};

// One request on a fresh connection.
HttpResult Get(const std::string& url, const HttpOptions& options = HttpOptions());
HttpResult Post(const std::string& url, const std::string& body,
                const HttpOptions& options = HttpOptions());
HttpResult Send(const std::string& method, const std::string& url, const std::string& body,
                const HttpOptions& options = HttpOptions());

// Every byte but A-Z a-z 0-9 - _ . as %XX (uppercase).
std::string UrlEncode(const std::string& text);
std::string HmacSha1Base64(const std::string& key, const std::string& text);

struct Account {
  std::string access_id;
  std::string secret_key;
  std::string secret_id;  // empty: not sent
};

// "/api/...?name=value&...&sign=..." with the common fields "accessId",
// "sdk", "time" and "secretId" added (fields already given are kept).
std::string SignedTarget(const std::string& api, std::map<std::string, std::string> fields,
                         const Account& account, const std::string& time = "1400000000");

// "/{accessId}/{bucket}{path}?res_content_disposition=attachement;&..."; with
// `sign` set the URL carries the signature of a bucket whose acl is 0.
std::string DownloadTarget(const Account& account, const std::string& bucket,
                           const std::string& path, bool sign,
                           const std::string& time = "1400000000");

}  // namespace emuclient

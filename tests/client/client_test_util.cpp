/*
 * Helpers shared by the client tests. The Oracle functions build signatures and query strings with
 * the emulator's client code rather than the SDK, so a test can compare the SDK's output against
 * an independent result. QueryPairs, QueryValue and HasQueryField read a URL's query without
 * decoding it, and FetchUrl does a plain libcurl GET. RawHttpServer binds an ephemeral loopback
 * port and serves one connection at a time on its own thread, recording each raw request under a
 * mutex and answering every request with the same fixed reply. Its destructor shuts down the
 * sockets to unblock that thread before joining it. RefusingPort holds a loopback port bound but
 * never listening.
 */
#include "client_test_util.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>

#include "emu_client.h"

namespace clienttest {

// The emulator's test client computes both with OpenSSL and its own
// encoder, independently of the SDK.
std::string PercentEncode(const std::string& text) { return emuclient::UrlEncode(text); }

// Order matters: the text is percent-encoded, then signed with HMAC-SHA1 under key and
// base64-encoded, and the result is percent-encoded again.
std::string OracleSign(const std::string& text, const std::string& key) {
  return PercentEncode(emuclient::HmacSha1Base64(key, PercentEncode(text)));
}

// The signed text is api followed by "&name=value" for each field, in the given order and
// unencoded. For example, api "list" with fields a=1, b=2 signs "list&a=1&b=2".
std::string OracleRequestSign(const Fields& fields, const std::string& api,
                              const std::string& key) {
  std::string text = api;
  for (const auto& f : fields) text += "&" + f.first + "=" + f.second;
  return OracleSign(text, key);
}

// Only values are encoded, and every pair ends in "&", the last one included, so a single field
// a=1 gives "a=1&".
std::string OracleQuery(const Fields& fields) {
  std::string q;
  for (const auto& f : fields) q += f.first + "=" + PercentEncode(f.second) + "&";
  return q;
}

// The message is placed between quotes as given, with no JSON escaping.
std::string LocalReply(int code, const std::string& message) {
  return "{\"code\":" + std::to_string(code) + ",\"message\":\"" + message + "\"}\n";
}

// Splits on '&' after the first '?' without decoding anything. Empty items are skipped, and an
// item without '=' gets an empty value, so "u?a=1&&b" gives (a,1) and (b,""). A trailing '&' ends
// the loop with pos at size() + 1.
std::vector<std::pair<std::string, std::string>> QueryPairs(const std::string& url) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const size_t q = url.find('?');
  if (q == std::string::npos) return pairs;
  size_t pos = q + 1;
  while (pos <= url.size()) {
    size_t amp = url.find('&', pos);
    if (amp == std::string::npos) amp = url.size();
    const std::string item = url.substr(pos, amp - pos);
    if (!item.empty()) {
      const size_t eq = item.find('=');
      if (eq == std::string::npos)
        pairs.emplace_back(item, "");
      else
        pairs.emplace_back(item.substr(0, eq), item.substr(eq + 1));
    }
    pos = amp + 1;
  }
  return pairs;
}

// The first match wins, and a missing field and an empty value both give "". HasQueryField tells
// the two apart.
std::string QueryValue(const std::string& url, const std::string& name) {
  for (const auto& p : QueryPairs(url))
    if (p.first == name) return p.second;
  return "";
}

bool HasQueryField(const std::string& url, const std::string& name) {
  for (const auto& p : QueryPairs(url))
    if (p.first == name) return true;
  return false;
}

namespace {
// libcurl write callback that appends each chunk. It must return the full size * n, since a
// smaller count makes libcurl abort the transfer.
size_t Collect(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}
struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
}  // namespace

// If curl_easy_init fails, the Fetched comes back default-constructed. NOSIGNAL keeps libcurl's
// timeouts from using signals, and 30 seconds caps the whole transfer.
Fetched FetchUrl(const std::string& url, const std::string& ca_file) {
  Fetched result;
  std::unique_ptr<CURL, EasyFree> curl(curl_easy_init());
  if (!curl) return result;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &result.body);
  if (!ca_file.empty()) curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca_file.c_str());
  result.curl_code = curl_easy_perform(curl.get());
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &result.status);
  return result;
}

// Given the same seed and n, the bytes repeat from run to run with the same standard library.
std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(byte(rng));
  return s;
}

// Both spellings are removed because libcurl reads proxy variables from the environment, and a
// proxy set on the machine could otherwise reroute loopback requests.
void ClearProxyEnvironment() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                           "all_proxy", "ALL_PROXY"})
    ::unsetenv(name);
}

// ---- raw server -------------------------------------------------------------

namespace {
// Port 0 lets the kernel choose a free port, and getsockname reads the chosen port back. On
// failure the socket is closed before the throw.
int BindLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  port = ntohs(addr.sin_port);
  return fd;
}
}  // namespace

RawHttpServer::RawHttpServer(std::string reply, bool keep_alive)
    : reply_(std::move(reply)), keep_alive_(keep_alive) {
  listen_fd_ = BindLoopback(port_);
  if (::listen(listen_fd_, 8) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("listen failed");
  }
  // The thread starts last, once listen_fd_ and port_ are ready for Serve to use.
  thread_ = std::thread(&RawHttpServer::Serve, this);
}

RawHttpServer::~RawHttpServer() {
  // Set before the shutdowns, so Serve sees it as soon as accept or recv returns.
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);  // wakes the blocked accept
  const int active = active_fd_.load();
  if (active >= 0) ::shutdown(active, SHUT_RDWR);  // and a blocked read
  // Joined before closing listen_fd_, so the serving thread never touches a descriptor that is
  // already closed.
  thread_.join();
  ::close(listen_fd_);
}

std::string RawHttpServer::Url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + target;
}

std::vector<std::string> RawHttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void RawHttpServer::Serve() {
  while (!stopping_) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    ++connections_;
    active_fd_ = fd;
    timeval tv{5, 0};  // a silent client cannot block the server for long
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // With keep_alive the same connection keeps being served until Handle returns false; otherwise
    // it handles one request per connection.
    while (Handle(fd) && keep_alive_ && !stopping_) {
    }
    active_fd_ = -1;
    ::close(fd);
  }
}

// Reads the head up to the blank line, then Content-Length more bytes, or none when the header is
// absent. For example, a head ending at offset 100 with Content-Length 5 gives body_start 104 and
// reads until size() is 109. A request cut short is still recorded and answered. It returns false
// only when nothing arrived at all.
bool RawHttpServer::Handle(int fd) {
  std::string raw;
  char buf[8192];
  size_t body_start = std::string::npos;
  size_t want = 0;
  for (;;) {
    if (body_start == std::string::npos) {
      const size_t end = raw.find("\r\n\r\n");
      if (end != std::string::npos) {
        body_start = end + 4;
        const auto lengths = HeaderValues(raw.substr(0, end), "Content-Length");
        // strtoul gives 0 for a value that is not a number, so such a body is not waited for.
        want = lengths.empty() ? 0 : std::strtoul(lengths[0].c_str(), nullptr, 10);
      }
    }
    if (body_start != std::string::npos && raw.size() >= body_start + want) break;
    // One byte at a time past the head, so that a pipelined next request
    // is never swallowed; bodies here are small.
    const size_t room = body_start == std::string::npos ? 1 : body_start + want - raw.size();
    const ssize_t n = ::recv(fd, buf, room < sizeof buf ? room : sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  if (raw.empty()) return false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(raw);
  }
  size_t sent = 0;
  while (sent < reply_.size()) {
    const ssize_t n = ::send(fd, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  return true;
}

std::pair<std::string, std::string> SplitRequest(const std::string& raw) {
  const size_t end = raw.find("\r\n\r\n");
  // Without a blank line the whole text counts as the head and the body is empty.
  if (end == std::string::npos) return {raw, ""};
  return {raw.substr(0, end), raw.substr(end + 4)};
}

// A name matches case-insensitively and only when the colon follows it directly. Leading spaces
// are trimmed from the value but trailing ones are kept, and all matches are returned in order.
std::vector<std::string> HeaderValues(const std::string& head, const std::string& name) {
  std::vector<std::string> values;
  size_t pos = head.find("\r\n");  // skip the request line
  while (pos != std::string::npos) {
    pos += 2;
    size_t end = head.find("\r\n", pos);
    const std::string line = head.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    const size_t colon = line.find(':');
    if (colon != std::string::npos && colon == name.size() &&
        ::strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
      size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      values.push_back(line.substr(v));
    }
    pos = end;
  }
  return values;
}

// Binds without calling listen, so the port stays taken while nothing accepts on it.
RefusingPort::RefusingPort() { fd_ = BindLoopback(port_); }
RefusingPort::~RefusingPort() { ::close(fd_); }

}  // namespace clienttest

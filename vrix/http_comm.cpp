#include "vrix/http_comm.h"

#include <curl/curl.h>
#include <poll.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "endpoint.h"
#include "multi_poll.h"
#include "request_target.h"

namespace vrixsdk {

namespace {

// 0 for a null pointer, else the atoll conversion of the text.
long long STOI(const char* szValue) {
  return szValue == nullptr ? 0 : std::atoll(szValue);
}

long long STOI(const std::string& strValue) { return STOI(strValue.c_str()); }

// libcurl's global state is set up once per process, before the first
// handle, whichever thread creates it.
void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The system's trust store as libcurl was built to find it; a CA file of the
// client's is added beside it, never in its place.
struct SystemTrust {
  std::string ca_info;
  std::string ca_path;
};

const SystemTrust& SystemTrustStore(CURL* curl) {
  static const SystemTrust trust = [curl] {
    SystemTrust t;
    char* value = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &value) == CURLE_OK && value != nullptr)
      t.ca_info = value;
    value = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CAPATH, &value) == CURLE_OK && value != nullptr)
      t.ca_path = value;
    if (t.ca_path.empty()) t.ca_path = "/etc/ssl/certs";
    return t;
  }();
  return trust;
}

// The proxy variables of the environment, read once per process, in the
// order and with the names libcurl reads them: "<scheme>_proxy", then (but
// never HTTP_PROXY, which CGI programs get from a request header) its upper
// case form, then all_proxy and ALL_PROXY; no_proxy, then NO_PROXY. libcurl
// looks up these five variables on every request when it is given no proxy
// setting; given both settings, it reads none.
struct ProxyEnvironment {
  std::string http;      // proxy for http:// requests; empty for none
  std::string https;     // proxy for https:// requests; empty for none
  std::string no_proxy;  // hosts reached directly; empty for none
};

const ProxyEnvironment& ProxiesFromEnvironment() {
  static const ProxyEnvironment proxies = [] {
    auto first = [](std::initializer_list<const char*> names) -> const char* {
      for (const char* name : names) {
        if (const char* value = std::getenv(name)) return value;
      }
      return nullptr;
    };
    const char* all = first({"all_proxy", "ALL_PROXY"});
    const char* http = first({"http_proxy"});
    const char* https = first({"https_proxy", "HTTPS_PROXY"});
    const char* no_proxy = first({"no_proxy", "NO_PROXY"});
    ProxyEnvironment p;
    // A variable set to nothing still counts as set: it means no proxy.
    p.http = http != nullptr ? http : all != nullptr ? all : "";
    p.https = https != nullptr ? https : all != nullptr ? all : "";
    p.no_proxy = no_proxy != nullptr ? no_proxy : "";
    return p;
  }();
  return proxies;
}

// "http" or "https" from the start of a URL; empty for anything else.
std::string SchemeOf(const std::string& url) {
  if (url.compare(0, 8, "https://") == 0) return "https";
  if (url.compare(0, 7, "http://") == 0) return "http";
  return std::string();
}

// The path of an http(s) URL, without scheme, authority, query or
// fragment; "/" when it has none.
std::string PathOfUrl(const std::string& url) {
  const std::size_t authority = url.find("://");
  const std::size_t start = authority == std::string::npos ? 0 : authority + 3;
  const std::size_t slash = url.find_first_of("/?#", start);
  if (slash == std::string::npos || url[slash] != '/') return "/";
  const std::size_t end = url.find_first_of("?#", slash);
  return url.substr(slash, end == std::string::npos ? std::string::npos : end - slash);
}

// Whole seconds of a Retry-After value; -1 for a date or anything else.
long RetryAfterSeconds(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  while (end > p && (end[-1] == '\r' || end[-1] == '\n' || end[-1] == ' ' || end[-1] == '\t'))
    --end;
  if (p == end || end - p > 9) return -1;
  long value = 0;
  for (; p < end; ++p) {
    if (*p < '0' || *p > '9') return -1;
    value = value * 10 + (*p - '0');
  }
  return value;
}

}  // namespace

bool SplitRequestTarget(const std::string& url, std::string* origin, std::string* target) {
  const std::size_t authority = url.find("://");
  if (authority == std::string::npos) return false;
  const std::size_t slash = url.find('/', authority + 3);
  if (slash == std::string::npos) return false;
  const std::size_t query = url.find('?', slash);
  const std::size_t path_end = query == std::string::npos ? url.size() : query;
  for (std::size_t i = slash; i < url.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    // Visible ASCII only: no blank, control byte, fragment or 8-bit byte.
    if (c <= 0x20 || c >= 0x7F || c == '#') return false;
  }
  // A "." or ".." path segment is one that libcurl would remove.
  for (std::size_t seg = slash + 1; seg <= path_end;) {
    std::size_t next = url.find('/', seg);
    if (next == std::string::npos || next > path_end) next = path_end;
    const std::size_t len = next - seg;
    if ((len == 1 && url[seg] == '.') || (len == 2 && url[seg] == '.' && url[seg + 1] == '.'))
      return false;
    seg = next + 1;
  }
  origin->assign(url, 0, slash + 1);
  target->assign(url, slash, std::string::npos);
  return true;
}

size_t write_data(void* ptr, size_t size, size_t nmemb, void* stream) {
  const size_t n = size * nmemb;
  static_cast<std::string*>(stream)->append(static_cast<const char*>(ptr), n);
  return n;
}

std::string HostHeaderFrom(const std::map<std::string, std::string>& httpHeader,
                           const std::string& fallback) {
  auto it = httpHeader.find("HOST");
  if (it != httpHeader.end() && !it->second.empty()) return it->second;
  return fallback;
}

long ConnectTimeoutFrom(const std::map<std::string, std::string>& httpHeader,
                        long fallback) {
  auto it = httpHeader.find("TimeOut");
  if (it == httpHeader.end() || it->second.empty()) return fallback;
  const long long seconds = STOI(it->second);
  // libcurl refuses a negative time-out and would keep the previous
  // request's value; such values, and those beyond 32 bits, use the default.
  if (seconds < 0 || seconds > INT_MAX) return fallback;
  return static_cast<long>(seconds);
}

void HTTPCOMM::EasyDeleter::operator()(void* handle) const {
  curl_easy_cleanup(static_cast<CURL*>(handle));
}

void HTTPCOMM::HeaderListDeleter::operator()(void* list) const {
  curl_slist_free_all(static_cast<curl_slist*>(list));
}

void HTTPCOMM::MultiDeleter::operator()(void* multi) const {
  curl_multi_cleanup(static_cast<CURLM*>(multi));
}

namespace {
constexpr long kReceiveBufferBytes = 128L * 1024;
}  // namespace


HTTPCOMM::HTTPCOMM() : HTTPCOMM(DefaultClientOptions()) {
  if (refusal_.empty()) refusal_ = DefaultClientOptionsProblem();
}

HTTPCOMM::HTTPCOMM(const ClientOptions& options) : http_code(0) {
  GlobalInitOnce();
  m_http_curl_.reset(curl_easy_init());
  assert(m_http_curl_ != nullptr);
  if (m_http_curl_ == nullptr) std::abort();  // also with NDEBUG
  poll_ = std::make_unique<MultiPoll>();
  multi_.reset(curl_multi_init());
  if (multi_ == nullptr) std::abort();
  CURL* curl = static_cast<CURL*>(m_http_curl_.get());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Redirections are failures, never followed; certificates and names are
  // always checked.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HTTPCOMM::OnBody);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &HTTPCOMM::OnHeader);
  // A listing page of a thousand entries is some 50 KiB: read it in one
  // receive instead of libcurl's default 16 KiB steps, each after a poll.
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  SetOptions(options);
}

HTTPCOMM::~HTTPCOMM() {
  // The connections live in the multi handle: it goes first, while the easy
  // handle it may still name is alive.
  multi_.reset();
}

// One transfer through the multi handle's socket interface with a poll loop
// of our own. curl_easy_perform polls its wake-up pipe before it starts and
// beside the socket on every wait, and libcurl polls a socket again before it
// reads when it was not told the socket is ready: this loop tells it, so a
// request on a kept connection costs two polls (libcurl's check that the
// connection is alive, and the wait) in place of five.
int HTTPCOMM::Perform() {
  CURL* curl = static_cast<CURL*>(m_http_curl_.get());
  CURLM* multi = static_cast<CURLM*>(multi_.get());
  MultiPoll& poll = *poll_;
  // Attached for this transfer only, its lists starting empty: left attached
  // between transfers, the kept connection's socket cost a poll more per
  // request (strace, 10,001 requests: 29,545 polls against 20,036).
  poll.Attach(multi);
  CURLMcode mc = curl_multi_add_handle(multi, curl);
  CURLcode result = CURLE_OK;
  bool done = false;
  if (mc != CURLM_OK) {
    result = mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
    done = true;
  }
  int running = 1;
  if (!done) mc = poll.Kick(multi, &running);
  while (!done && mc == CURLM_OK && running > 0) {
    if (options_.cancel != nullptr && options_.cancel->load()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      done = true;
      break;
    }
    // At most a second between looks at the cancellation flag.
    bool poll_failed = false;
    mc = poll.WaitAndRun(multi, std::chrono::milliseconds(1000), &running, &poll_failed);
    if (poll_failed) {
      result = CURLE_RECV_ERROR;
      done = true;
    }
  }
  if (!done) {
    result = mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_RECV_ERROR;
    if (mc == CURLM_OK) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl) result = message->data.result;
      }
    }
  }
  curl_multi_remove_handle(multi, curl);
  // The callbacks may run again when the multi handle closes a kept
  // connection, long after this frame is gone.
  poll.Detach(multi);
  return result;
}

namespace {

// libcurl's progress callback: a non-zero result aborts the transfer.
int AbortWhenCancelled(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

}  // namespace

void HTTPCOMM::SetOptions(const ClientOptions& options) {
  options_ = options;
  refusal_.clear();
  std::string problem;
  if (!ValidateClientOptions(options_, &problem)) refusal_ = "unusable settings: " + problem;

  Endpoint api;
  std::string why;
  default_host_ = ParseEndpoint(ApiHostSetting(options_.api_host), &api, &why)
                      ? api.authority
                      : ApiHostSetting(options_.api_host);

  CURL* curl = static_cast<CURL*>(m_http_curl_.get());
  const SystemTrust& trust = SystemTrustStore(curl);
  if (options_.ca_file.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, trust.ca_info.empty() ? nullptr : trust.ca_info.c_str());
  } else {
    // With OpenSSL, CAINFO and CAPATH are both consulted: the client's bundle
    // and the system's hashed directory.
    curl_easy_setopt(curl, CURLOPT_CAINFO, options_.ca_file.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_CAPATH, trust.ca_path.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, options_.request_timeout_seconds);
  // A transfer that receives nothing (under 1 byte/s) for the stall time is
  // aborted; the whole-request time-out ends one that trickles.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options_.stall_timeout_seconds);
  // A Content-Length above the cap is refused before the body is read.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(options_.max_reply_bytes));
  // A cancellation flag is looked at by libcurl's progress callback, which it
  // calls at least once a second, also while a transfer stalls. Without one
  // no callback runs.
  if (options_.cancel != nullptr) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &AbortWhenCancelled);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, options_.cancel.get());
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  } else {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, nullptr);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
  }
}


size_t HTTPCOMM::OnBody(char* ptr, size_t size, size_t nmemb, void* userdata) {
  auto* exchange = static_cast<Exchange*>(userdata);
  HTTPCOMM* self = exchange->self;
  if (exchange->status < 0) {
    exchange->status = 0;
    curl_easy_getinfo(static_cast<CURL*>(self->m_http_curl_.get()), CURLINFO_RESPONSE_CODE,
                      &exchange->status);
  }
  const long status = exchange->status;
  // An error body is only kept for a look; its cap is small.
  const size_t cap = status == 200 ? exchange->max_body
                                   : std::min(exchange->max_body, kMaxErrorBodyBytes);
  const size_t n = size * nmemb;
  if (status == 200 && exchange->sink != nullptr) {
    if ((*exchange->sink)(ptr, n)) return n;
    exchange->sink_refused = true;
    return 0;
  }
  if (n > cap - std::min(cap, self->str_http_response_.size())) {
    write_data(ptr, 1, cap - self->str_http_response_.size(), &self->str_http_response_);
    exchange->over_cap = true;
    return 0;  // libcurl aborts the transfer with CURLE_WRITE_ERROR
  }
  // Grow as a string would, but never past the cap: a reply near the cap
  // must not cost twice its size.
  std::string& body = self->str_http_response_;
  if (body.size() + n > body.capacity())
    body.reserve(std::min(cap, std::max(body.capacity() * 2, body.size() + n)));
  return write_data(ptr, size, nmemb, &body);
}

size_t HTTPCOMM::OnHeader(char* ptr, size_t size, size_t nmemb, void* userdata) {
  auto* exchange = static_cast<Exchange*>(userdata);
  const size_t n = size * nmemb;
  static const char kStatus[] = "HTTP/";
  static const char kRetryAfter[] = "retry-after:";
  if (n >= sizeof kStatus - 1 && std::memcmp(ptr, kStatus, sizeof kStatus - 1) == 0) {
    // A new reply (after an interim 1xx one): its headers count alone.
    exchange->self->last_transfer_.retry_after_seconds = -1;
  } else if (n >= sizeof kRetryAfter - 1 &&
             strncasecmp(ptr, kRetryAfter, sizeof kRetryAfter - 1) == 0) {
    exchange->self->last_transfer_.retry_after_seconds =
        RetryAfterSeconds(ptr + sizeof kRetryAfter - 1, ptr + n);
  }
  return n;
}

bool HTTPCOMM::BeginRequest(const std::string& url, const std::string* body,
                            const std::map<std::string, std::string>& httpHeader,
                            const BodySink* sink, long stream_timeout_seconds) {
  str_http_response_.clear();
  http_code = 0;
  last_transfer_ = TransferStatus();
  const std::string scheme = SchemeOf(url);
  if (!refusal_.empty() || scheme.empty()) {
    last_transfer_.curl_code = CURLE_FAILED_INIT;  // refused before any transfer
    last_transfer_.error = !refusal_.empty() ? refusal_ : "only http:// and https:// URLs are sent";
    return false;
  }

  CURL* curl = static_cast<CURL*>(m_http_curl_.get());
  // A streamed GET goes to the download host: the URL names it.
  const bool own_host = sink == nullptr || httpHeader.count("HOST") != 0;
  if (own_host) {
    const std::string& host = HostHeaderFrom(httpHeader, default_host_);
    if (host_header_ == nullptr || host_line_.compare(6, std::string::npos, host) != 0) {
      host_line_ = "Host: " + host;
      host_header_.reset(curl_slist_append(nullptr, host_line_.c_str()));
      if (host_header_ == nullptr) host_line_.clear();
    }
  }
  static_assert(sizeof error_text_ >= CURL_ERROR_SIZE, "libcurl's error buffer size");
  error_text_[0] = '\0';
  exchange_ = Exchange();
  exchange_.self = this;
  exchange_.max_body = options_.max_reply_bytes;
  exchange_.sink = sink;
  exchange_.post = body != nullptr;
  if (sink != nullptr) {
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT,
                     stream_timeout_seconds < 0 ? options_.request_timeout_seconds
                                                : stream_timeout_seconds);
  }

  // libcurl formats a whole URL several times over, one byte at a time: a
  // request target that it would send unchanged goes to it as it stands,
  // beside the origin alone.
  const bool split = SplitRequestTarget(url, &origin_, &target_);
  curl_easy_setopt(curl, CURLOPT_URL, split ? origin_.c_str() : url.c_str());
  curl_easy_setopt(curl, CURLOPT_REQUEST_TARGET, split ? target_.c_str() : nullptr);
  if (options_.on_exchange) exchange_.url = url;
  // Only the URL's own scheme may be spoken, so an https request never falls
  // back to plain http. libcurl parses the list each time it is set.
  if (scheme != protocols_) {
    const ProxyEnvironment& proxies = ProxiesFromEnvironment();
    const std::string& proxy = scheme == "https" ? proxies.https : proxies.http;
    // An empty proxy is none, and an empty exception list excepts nothing.
    if (curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, scheme.c_str()) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str()) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_NOPROXY, proxies.no_proxy.c_str()) == CURLE_OK) {
      protocols_ = scheme;
    } else {
      protocols_.clear();
    }
  }
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT,
                   ConnectTimeoutFrom(httpHeader, options_.connect_timeout_seconds));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, own_host ? host_header_.get() : nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange_);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange_);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text_);
  if (body != nullptr) {
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  if (options_.on_exchange) exchange_.started = std::chrono::steady_clock::now();
  return true;
}

bool HTTPCOMM::EndRequest(int curl_result) {
  const CURLcode result = static_cast<CURLcode>(curl_result);
  CURL* curl = static_cast<CURL*>(m_http_curl_.get());
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &http_code);
  if (options_.on_exchange) {
    ExchangeRecord record;
    record.method = exchange_.post ? "POST" : "GET";
    record.path = PathOfUrl(exchange_.url);
    record.http_status = http_code;
    record.curl_code = static_cast<int>(result);
    record.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - exchange_.started);
    options_.on_exchange(record);
  }

  // Nothing of this request may stay referenced by the handle.
  curl_easy_setopt(curl, CURLOPT_REQUEST_TARGET, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
  if (exchange_.post) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
  if (exchange_.sink != nullptr) {  // back to the bounds of kept replies
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(options_.max_reply_bytes));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, options_.request_timeout_seconds);
  }

  last_transfer_.curl_code = static_cast<int>(result);
  last_transfer_.http_status = http_code;
  last_transfer_.reply_too_large = exchange_.over_cap;
  last_transfer_.sink_refused = exchange_.sink_refused;
  if (exchange_.over_cap) {
    last_transfer_.error = "reply larger than " +
                           std::to_string(http_code == 200 ? options_.max_reply_bytes
                                                           : kMaxErrorBodyBytes) +
                           " bytes";
  } else if (exchange_.sink_refused) {
    last_transfer_.error = "the receiver of the body stopped the transfer";
  } else if (result != CURLE_OK) {
    last_transfer_.error = error_text_[0] != '\0' ? error_text_ : curl_easy_strerror(result);
  }
  exchange_.sink = nullptr;
  // A transfer broken off counts as failed whatever status came first.
  return result == CURLE_OK && http_code == 200;
}

bool HTTPCOMM::request(const std::string& url, const std::string* body,
                       const std::map<std::string, std::string>& httpHeader,
                       const BodySink* sink, long stream_timeout_seconds) {
  if (!BeginRequest(url, body, httpHeader, sink, stream_timeout_seconds)) return false;
  return EndRequest(Perform());
}

void* HTTPCOMM::BeginGet(const std::string& url,
                         const std::map<std::string, std::string>& httpHeader) {
  if (BeginRequest(url, nullptr, httpHeader)) return m_http_curl_.get();
  NoteFailedGet(url);
  return nullptr;
}

bool HTTPCOMM::EndGet(const std::string& url, int curl_result) {
  if (EndRequest(curl_result)) return true;
  NoteFailedGet(url);
  return false;
}

void HTTPCOMM::NoteFailedGet(const std::string& url) {
  // The two texts differ in spacing as callers have always seen them.
  NoteFailure("curl responce not http 200 ok. url:", url, "| ret:");
}

namespace {
// `url` with the value of its "sign" field replaced by "-".
std::string WithoutSignature(const std::string& url) {
  const std::size_t query = url.find('?');
  if (query == std::string::npos) return url;
  for (std::size_t field = query + 1; field < url.size();) {
    std::size_t end = url.find('&', field);
    if (end == std::string::npos) end = url.size();
    if (url.compare(field, 5, "sign=") == 0 && field + 5 <= end) {
      return url.substr(0, field + 5) + "-" + url.substr(end);
    }
    field = end + 1;
  }
  return url;
}
}  // namespace

void HTTPCOMM::NoteFailure(const char* before_url, const std::string& url,
                           const char* before_code) {
  std::string text = before_url + WithoutSignature(url) + before_code + std::to_string(http_code);
  if (text.size() > kMaxErrMsgBytes) text.resize(kMaxErrMsgBytes);
  std::size_t drop = 0;
  while (!err_msg_lengths_.empty() && err_msg_.size() - drop + text.size() > kMaxErrMsgBytes) {
    drop += err_msg_lengths_.front();
    err_msg_lengths_.pop_front();
  }
  err_msg_.erase(0, drop);
  err_msg_ += text;
  err_msg_lengths_.push_back(text.size());
}

bool HTTPCOMM::post(const std::string& url, const std::string& data,
                    const std::map<std::string, std::string>& httpHeader) {
  if (request(url, &data, httpHeader)) return true;
  NoteFailure("curl responce not http 200 ok.url:", url, " ret:");
  return false;
}

bool HTTPCOMM::get(const std::string& url,
                   const std::map<std::string, std::string>& httpHeader) {
  if (request(url, nullptr, httpHeader)) return true;
  NoteFailedGet(url);
  return false;
}

bool HTTPCOMM::get_stream(const std::string& url,
                          const std::map<std::string, std::string>& httpHeader,
                          const BodySink& sink, long request_timeout_seconds) {
  if (request(url, nullptr, httpHeader, &sink, request_timeout_seconds)) return true;
  NoteFailedGet(url);
  return false;
}

}  // namespace vrixsdk

#include "vrixsdk/http_comm.h"

#include <curl/curl.h>

#include <cassert>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "vrixsdk/vrix_settings.h"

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

}  // namespace

size_t write_data(void* ptr, size_t size, size_t nmemb, void* stream) {
  const size_t n = size * nmemb;
  static_cast<std::string*>(stream)->append(static_cast<const char*>(ptr), n);
  return n;
}

std::string HostHeaderFrom(const std::map<std::string, std::string>& httpHeader) {
  auto it = httpHeader.find("HOST");
  if (it != httpHeader.end() && !it->second.empty()) return it->second;
  return DefaultApiHost();
}

long ConnectTimeoutFrom(const std::map<std::string, std::string>& httpHeader) {
  auto it = httpHeader.find("TimeOut");
  if (it == httpHeader.end() || it->second.empty())
    return kDefaultConnectTimeoutSeconds;
  const long long seconds = STOI(it->second);
  // libcurl refuses a negative time-out and would keep the previous
  // request's value; such values, and those beyond 32 bits, use the default.
  if (seconds < 0 || seconds > INT_MAX) return kDefaultConnectTimeoutSeconds;
  return static_cast<long>(seconds);
}

void HTTPCOMM::EasyDeleter::operator()(void* handle) const {
  curl_easy_cleanup(static_cast<CURL*>(handle));
}

void HTTPCOMM::HeaderListDeleter::operator()(void* list) const {
  curl_slist_free_all(static_cast<curl_slist*>(list));
}

HTTPCOMM::HTTPCOMM() : http_code(0) {
  GlobalInitOnce();
  m_http_curl_.reset(curl_easy_init());
  assert(m_http_curl_ != nullptr);
  if (m_http_curl_ == nullptr) std::abort();  // also with NDEBUG
  CURL* curl = static_cast<CURL*>(m_http_curl_.get());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Only the connection phase has a time-out of its own; this guard ends a
  // transfer that then receives nothing (under 1 byte/s) for too long.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, StallTimeoutSeconds());
}

HTTPCOMM::~HTTPCOMM() = default;

HTTPCOMM::HeaderList HTTPCOMM::prepare(
    const std::string& url,
    const std::map<std::string, std::string>& httpHeader) {
  str_http_response_.clear();
  const std::string host_line = "Host: " + HostHeaderFrom(httpHeader);
  HeaderList headers(curl_slist_append(nullptr, host_line.c_str()));
  CURL* curl = static_cast<CURL*>(m_http_curl_.get());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutFrom(httpHeader));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &str_http_response_);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &write_data);
  return headers;
}

void HTTPCOMM::perform() {
  CURL* curl = static_cast<CURL*>(m_http_curl_.get());
  // The outcome rests on the status alone: a transfer that never got a
  // status line leaves 0.
  curl_easy_perform(curl);
  http_code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &http_code);
  // The header list dies with this request; the handle must not point at it.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
}

bool HTTPCOMM::post(const std::string& url, const std::string& data,
                    const std::map<std::string, std::string>& httpHeader) {
  HeaderList headers = prepare(url, httpHeader);
  CURL* curl = static_cast<CURL*>(m_http_curl_.get());
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, data.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(data.size()));
  perform();
  // The body belongs to the caller; do not leave a pointer to it behind.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
  if (http_code == 200) return true;
  err_msg_ << "curl responce not http 200 ok.url:" << url << " ret:" << http_code;
  return false;
}

bool HTTPCOMM::get(const std::string& url,
                   const std::map<std::string, std::string>& httpHeader) {
  HeaderList headers = prepare(url, httpHeader);
  curl_easy_setopt(static_cast<CURL*>(m_http_curl_.get()), CURLOPT_HTTPGET, 1L);
  perform();
  if (http_code == 200) return true;
  err_msg_ << "curl responce not http 200 ok. url:" << url << "| ret:" << http_code;
  return false;
}

}  // namespace vrixsdk

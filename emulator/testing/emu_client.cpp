#include "emu_client.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>
#include <stdexcept>

namespace emuclient {
namespace {

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

}  // namespace

void Connection::Deleter::operator()(CURL* handle) const { curl_easy_cleanup(handle); }

Connection::Connection() : handle_(curl_easy_init()) {
  if (!handle_) throw std::runtime_error("curl_easy_init failed");
}

Connection::~Connection() = default;

HttpResult Connection::Get(const std::string& url, const HttpOptions& options) {
  return Send("GET", url, "", options);
}

HttpResult Connection::Post(const std::string& url, const std::string& body,
                            const HttpOptions& options) {
  return Send("POST", url, body, options);
}

HttpResult Connection::Send(const std::string& method, const std::string& url,
                            const std::string& body, const HttpOptions& options) {
  CURL* h = handle_.get();
  curl_easy_reset(h);  // keeps the connection cache
  HttpResult result;
  char error[CURL_ERROR_SIZE] = {0};
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  if (!options.host_header.empty()) {
    headers.reset(curl_slist_append(nullptr, ("Host: " + options.host_header).c_str()));
  }
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, options.timeout_ms);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &result.body);
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (options.http10) curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
  if (method == "POST") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!body.empty()) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
  }
  CURLcode code = curl_easy_perform(h);
  result.curl_code = static_cast<int>(code);
  if (code != CURLE_OK) result.error = error[0] != '\0' ? error : curl_easy_strerror(code);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
  return result;
}

HttpResult Get(const std::string& url, const HttpOptions& options) {
  return Connection().Get(url, options);
}

HttpResult Post(const std::string& url, const std::string& body, const HttpOptions& options) {
  return Connection().Post(url, body, options);
}

HttpResult Send(const std::string& method, const std::string& url, const std::string& body,
                const HttpOptions& options) {
  return Connection().Send(method, url, body, options);
}

std::string UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0 && c < 0x80) {
      out += static_cast<char>(c);
    } else if (c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string HmacSha1Base64(const std::string& key, const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const unsigned char zero = 0;
  HMAC(EVP_sha1(), key.empty() ? &zero : reinterpret_cast<const unsigned char*>(key.data()),
       static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), digest, &len);
  unsigned char out[64];
  int n = EVP_EncodeBlock(out, digest, static_cast<int>(len));
  return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

std::string SignedTarget(const std::string& api, std::map<std::string, std::string> fields,
                         const Account& account, const std::string& time) {
  fields.emplace("accessId", account.access_id);
  fields.emplace("sdk", "VRIX_emutest_SDK_V1.4");
  fields.emplace("time", time);
  if (!account.secret_id.empty()) fields.emplace("secretId", account.secret_id);
  std::string to_sign = api;
  std::string query;
  for (const auto& [name, value] : fields) {
    to_sign += "&" + name + "=" + value;
    query += name + "=" + UrlEncode(value) + "&";
  }
  return api + "?" + query + "sign=" +
         UrlEncode(HmacSha1Base64(account.secret_key, UrlEncode(to_sign)));
}

std::string DownloadTarget(const Account& account, const std::string& bucket,
                           const std::string& path, bool sign, const std::string& time) {
  std::string target = "/" + account.access_id + "/" + bucket + path +
                       "?res_content_disposition=attachement;&";
  std::string to_sign = "accessId=" + account.access_id + "&bucketId=" + bucket +
                        "&path=" + path + "&res_content_disposition=attachement;";
  if (!account.secret_id.empty()) {
    target += "secretId=" + account.secret_id + "&";
    to_sign += "&secretId=" + account.secret_id;
  }
  target += "time=" + time;
  to_sign += "&time=" + time;
  if (sign) {
    target += "&sign=" + UrlEncode(HmacSha1Base64(account.secret_key, UrlEncode(to_sign)));
  }
  return target;
}

}  // namespace emuclient

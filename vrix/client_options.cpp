// Reading and checking the client's settings: host settings, time-outs and
// the reply cap, from the VRIX_* variables or from a value built in code.
#include "vrixsdk/client_options.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "endpoint.h"
#include "vrixsdk/printable.h"

#ifndef VRIX_DEFAULT_API_HOST
#error "VRIX_DEFAULT_API_HOST must be defined by the build"
#endif
#ifndef VRIX_DEFAULT_DOWNLOAD_HOST
#error "VRIX_DEFAULT_DOWNLOAD_HOST must be defined by the build"
#endif

namespace vrixsdk {

namespace {

// A year: far beyond any sensible time-out, and small enough that libcurl's
// millisecond arithmetic cannot overflow.
constexpr long kMaxSeconds = 366L * 24 * 3600;
// Replies are kept in memory; 4 GiB is beyond anything the service sends.
constexpr unsigned long long kMaxReplyBytesLimit = 4ULL << 30;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool StartsWithNoCase(const std::string& text, const char* prefix, std::size_t n) {
  if (text.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// A DNS name: labels of letters, digits, "-" and "_" joined by single dots,
// no label empty or longer than 63, at most 253 in all. A name made of
// digits and dots only must be a dotted IPv4 address.
bool IsHostName(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  bool numeric = true;
  std::size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      // A dot with an empty label before it catches a leading dot and doubled dots.
      if (label == 0) return false;
      label = 0;
      continue;
    }
    if (!IsDigit(c)) numeric = false;
    if (!IsDigit(c) && !IsAlpha(c) && c != '-' && c != '_') return false;
    if (++label > 63) return false;
  }
  // An empty last label means the name ends in a dot, so "a.b." is refused.
  if (label == 0) return false;
  if (numeric) {
    in_addr v4{};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1;
  }
  return true;
}

// Whole number from `min` to `max`, digits only; false otherwise.
bool ParseWhole(const std::string& text, unsigned long long min,
                unsigned long long max, unsigned long long* out) {
  // Nineteen digits are at most 9999999999999999999, which fits in 64 bits, so value cannot wrap.
  // Leading zeros are accepted: "0080" reads as 80.
  if (text.empty() || text.size() > 19) return false;
  unsigned long long value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < min || value > max) return false;
  *out = value;
  return true;
}

// The lower bound is written as 1, which matches the minimum every caller passes to ParseWhole.
std::string WholeNumberError(const char* name, const char* unit,
                             unsigned long long max, const std::string& value) {
  return std::string(name) + " must be a whole number of " + unit + " from 1 to " +
         std::to_string(max) + ", not [" + PrintableValue(value) + "]";
}

bool CheckHostSetting(const char* name, const std::string& value, std::string* error) {
  Endpoint endpoint;
  std::string why;
  // The parsed endpoint is discarded; only whether the text is accepted matters here.
  if (ParseEndpoint(value, &endpoint, &why)) return true;
  *error = std::string(name) + " must be [http:// or https://]host[:port], not [" +
           PrintableValue(value) + "]: " + why;
  return false;
}

bool CheckCaFile(const char* name, const std::string& path, std::string* error) {
  // An empty path means no CA file and passes. Otherwise the path must be a regular file readable
  // by this process when checked; its contents are not read.
  if (path.empty()) return true;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      ::access(path.c_str(), R_OK) == 0)
    return true;
  *error = std::string(name) + " must name a readable PEM file, not [" +
           PrintableValue(path) + "]";
  return false;
}

// An unset variable and one set to "" both give "", which every caller treats as not set.
std::string EnvText(const EnvLookup& env, const char* name) {
  const char* value = env(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

bool ParseEndpoint(const std::string& text, Endpoint* endpoint, std::string* why) {
  std::size_t pos = 0;
  endpoint->scheme = "http";
  if (StartsWithNoCase(text, "https://", 8)) {
    endpoint->scheme = "https";
    pos = 8;
  } else if (StartsWithNoCase(text, "http://", 7)) {
    pos = 7;
  } else if (text.find("://") != std::string::npos) {
    *why = "the scheme is neither http nor https";
    return false;
  }
  const std::string rest = text.substr(pos);
  if (rest.empty()) {
    *why = "it names no host";
    return false;
  }
  std::string host;
  std::size_t after_host = 0;
  if (rest[0] == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos) {
      *why = "a [ is not closed";
      return false;
    }
    host = rest.substr(1, close - 1);
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) {
      *why = "the bracketed host is not an IPv6 address";
      return false;
    }
    after_host = close + 1;
  } else {
    // The first ":" ends the host, and all that follows must be a port. So "h:80/x" fails as a
    // port, and "h/x" fails as a host name.
    after_host = rest.find(':');
    if (after_host == std::string::npos) after_host = rest.size();
    host = rest.substr(0, after_host);
    if (!IsHostName(host)) {
      *why = "the host is not a host name or IPv4 address";
      return false;
    }
  }
  if (after_host < rest.size()) {
    unsigned long long port = 0;
    // For a bracketed host, anything after "]" other than ":port" fails, for example "[::1]x".
    if (rest[after_host] != ':' || !ParseWhole(rest.substr(after_host + 1), 1, 65535, &port)) {
      *why = "the port is not a number from 1 to 65535";
      return false;
    }
  }
  endpoint->authority = rest;
  return true;
}

// When option is set, the reference returned is option itself and lives only as long as option
// does; an empty option gives the build's default.
const std::string& ApiHostSetting(const std::string& option) {
  static const std::string kDefault = VRIX_DEFAULT_API_HOST;
  return option.empty() ? kDefault : option;
}

const std::string& DownloadHostSetting(const std::string& option) {
  static const std::string kDefault = VRIX_DEFAULT_DOWNLOAD_HOST;
  return option.empty() ? kDefault : option;
}

const std::string& BuildDefaultApiHost() { return ApiHostSetting(""); }
const std::string& BuildDefaultDownloadHost() { return DownloadHostSetting(""); }

std::string PrintableValue(const std::string& text) { return ControlsEscaped(text); }

// Checks the effective hosts (defaults included), the CA file, the time-outs and the reply cap in
// that order, stopping at the first problem. The connect time-out may be 0, the other two must be
// at least 1, and error is cleared on success.
bool ValidateClientOptions(const ClientOptions& options, std::string* error) {
  if (!CheckHostSetting("api_host", ApiHostSetting(options.api_host), error)) return false;
  if (!CheckHostSetting("download_host", DownloadHostSetting(options.download_host), error))
    return false;
  if (!CheckCaFile("ca_file", options.ca_file, error)) return false;
  struct Seconds {
    const char* name;
    long value;
    long min;
  } seconds[] = {{"connect_timeout_seconds", options.connect_timeout_seconds, 0},
                 {"request_timeout_seconds", options.request_timeout_seconds, 1},
                 {"stall_timeout_seconds", options.stall_timeout_seconds, 1}};
  for (const Seconds& s : seconds) {
    if (s.value < s.min || s.value > kMaxSeconds) {
      *error = std::string(s.name) + " must be from " + std::to_string(s.min) + " to " +
               std::to_string(kMaxSeconds) + " seconds, not " + std::to_string(s.value);
      return false;
    }
  }
  if (options.max_reply_bytes < 1 || options.max_reply_bytes > kMaxReplyBytesLimit) {
    *error = "max_reply_bytes must be from 1 to " + std::to_string(kMaxReplyBytesLimit) +
             ", not " + std::to_string(options.max_reply_bytes);
    return false;
  }
  error->clear();
  return true;
}

// Starts from default options and overrides only what the variables set. *options is written even
// when the result is false, with every usable value applied. For example, a bad VRIX_API_HOST
// together with a good VRIX_STALL_TIMEOUT keeps the default host but applies the time-out.
bool ClientOptionsFromEnvironment(const EnvLookup& env, ClientOptions* options,
                                  std::string* error) {
  ClientOptions o;
  error->clear();
  bool ok = true;
  // The first unusable variable is reported; the others still take effect.
  auto fail = [&](const std::string& message) {
    if (ok) *error = message;
    ok = false;
  };
  struct Host {
    const char* name;
    std::string* field;
  } hosts[] = {{"VRIX_API_HOST", &o.api_host}, {"VRIX_DOWNLOAD_HOST", &o.download_host}};
  for (const Host& h : hosts) {
    const std::string value = EnvText(env, h.name);
    std::string message;
    if (value.empty()) continue;
    if (CheckHostSetting(h.name, value, &message))
      *h.field = value;
    else
      fail(message);
  }
  const std::string ca_file = EnvText(env, "VRIX_CA_FILE");
  std::string message;
  // Runs even when the variable is unset, which passes as an empty path.
  if (CheckCaFile("VRIX_CA_FILE", ca_file, &message))
    o.ca_file = ca_file;
  else
    fail(message);

  struct Number {
    const char* name;
    const char* unit;
    unsigned long long max;
    std::function<void(unsigned long long)> set;
  } numbers[] = {
      {"VRIX_REQUEST_TIMEOUT", "seconds", kMaxSeconds,
       [&](unsigned long long v) { o.request_timeout_seconds = static_cast<long>(v); }},
      {"VRIX_STALL_TIMEOUT", "seconds", kMaxSeconds,
       [&](unsigned long long v) { o.stall_timeout_seconds = static_cast<long>(v); }},
      {"VRIX_MAX_REPLY_BYTES", "bytes", kMaxReplyBytesLimit,
       [&](unsigned long long v) { o.max_reply_bytes = static_cast<std::size_t>(v); }},
  };
  for (const Number& n : numbers) {
    const std::string value = EnvText(env, n.name);
    if (value.empty()) continue;
    unsigned long long parsed = 0;
    if (ParseWhole(value, 1, n.max, &parsed))
      n.set(parsed);
    else
      fail(WholeNumberError(n.name, n.unit, n.max, value));
  }
  *options = o;
  return ok;
}

namespace {

struct DefaultsFromEnvironment {
  ClientOptions options;
  std::string problem;
};

// Reads the process environment once, on first use, through a function-local static that C++
// initialises once even with concurrent callers. Later changes to the variables are not seen.
const DefaultsFromEnvironment& Defaults() {
  static const DefaultsFromEnvironment defaults = [] {
    DefaultsFromEnvironment d;
    ClientOptionsFromEnvironment([](const char* name) { return std::getenv(name); },
                                 &d.options, &d.problem);
    return d;
  }();
  return defaults;
}

}  // namespace

const ClientOptions& DefaultClientOptions() { return Defaults().options; }

// Empty when every variable was usable; otherwise the message for the first unusable one.
const std::string& DefaultClientOptionsProblem() { return Defaults().problem; }

}  // namespace vrixsdk

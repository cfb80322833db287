#include "vrixsdk/vrix_settings.h"

#include <cstdlib>

#ifndef VRIX_DEFAULT_API_HOST
#error "VRIX_DEFAULT_API_HOST must be defined by the build"
#endif
#ifndef VRIX_DEFAULT_DOWNLOAD_HOST
#error "VRIX_DEFAULT_DOWNLOAD_HOST must be defined by the build"
#endif

namespace vrixsdk {

std::string ApiHostFrom(const char* env) {
  if (env != nullptr && *env != '\0') return env;
  return VRIX_DEFAULT_API_HOST;
}

std::string DownloadBaseFrom(const char* env) {
  const char* host =
      (env != nullptr && *env != '\0') ? env : VRIX_DEFAULT_DOWNLOAD_HOST;
  return std::string("http://") + host + "/";
}

long StallTimeoutFrom(const char* env) {
  // A year is far beyond any sensible stall and keeps the sum below any
  // overflow; libcurl takes the value as a long.
  constexpr long kMax = 366L * 24 * 3600;
  if (env == nullptr || *env == '\0') return kDefaultStallTimeoutSeconds;
  long value = 0;
  for (const char* p = env; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return kDefaultStallTimeoutSeconds;
    value = value * 10 + (*p - '0');
    if (value > kMax) return kDefaultStallTimeoutSeconds;
  }
  return value > 0 ? value : kDefaultStallTimeoutSeconds;
}

// Function-local statics: the environment is read once, on first use, and
// the initialisation is thread-safe.
const std::string& DefaultApiHost() {
  static const std::string host = ApiHostFrom(std::getenv("VRIX_API_HOST"));
  return host;
}

const std::string& DownloadBase() {
  static const std::string base =
      DownloadBaseFrom(std::getenv("VRIX_DOWNLOAD_HOST"));
  return base;
}

long StallTimeoutSeconds() {
  static const long seconds = StallTimeoutFrom(std::getenv("VRIX_STALL_TIMEOUT"));
  return seconds;
}

}  // namespace vrixsdk

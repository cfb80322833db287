#include "setting_table.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace vrixcli {
namespace {

// Decimal digits only, at most `max`.
bool ParseDigits(const std::string& text, unsigned long long max, unsigned long long* out) {
  if (text.empty()) return false;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const unsigned digit = static_cast<unsigned>(c - '0');
    if (value > (max - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *out = value;
  return true;
}

template <typename T>
bool ParseWhole(const std::string& text, T* out) {
  unsigned long long value = 0;
  if (!ParseDigits(text, static_cast<unsigned long long>(std::numeric_limits<T>::max()), &value))
    return false;
  *out = static_cast<T>(value);
  return true;
}

// A finite decimal number such as "2", "0.5" or "1e3"; no sign, blank or
// hexadecimal form.
bool ParseRate(const std::string& text, double* out) {
  if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string::npos) return false;
  if (!((text[0] >= '0' && text[0] <= '9') || text[0] == '.')) return false;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return false;
  *out = value;
  return true;
}

// "1", "true", "yes", "on" and "0", "false", "no", "off".
bool ParseSwitch(const std::string& text, bool* out) {
  if (text == "1" || text == "true" || text == "yes" || text == "on") {
    *out = true;
    return true;
  }
  if (text == "0" || text == "false" || text == "no" || text == "off") {
    *out = false;
    return true;
  }
  return false;
}

// Checks one field of the client's options, set into otherwise default
// options, with the client's own rules. The client names the field first in
// its reason; the caller names the flag or variable instead.
bool CheckClientField(const vrixsdk::ClientOptions& probe, const char* field, std::string* why) {
  std::string error;
  if (vrixsdk::ValidateClientOptions(probe, &error)) return true;
  const std::string prefix = std::string(field) + " ";
  *why = error.compare(0, prefix.size(), prefix) == 0 ? error.substr(prefix.size())
                                                      : "is unusable: " + error;
  return false;
}

const std::vector<SettingRow> kTable = {
    {SettingId::kConfig, "--config", nullptr, nullptr, "VRIX_CONFIG", nullptr, "FILE",
     "INI file of profiles or of the tools' [SrcStorageInfo]", nullptr,
     "$XDG_CONFIG_HOME/vrix/config.ini", "a file name",
     [](const std::string& t, Settings* s) {
       s->config_path = t;
       return true;
     },
     nullptr},
    {SettingId::kProfile, "--profile", nullptr, nullptr, "VRIX_PROFILE", nullptr, "NAME",
     "profile of the configuration file: section [profile NAME], or [default]", nullptr,
     "[default] when present", "a profile name",
     [](const std::string& t, Settings* s) {
       s->profile_name = t;
       return true;
     },
     nullptr},
    {SettingId::kVerbose, "--verbose", "-v", nullptr, "VRIX_VERBOSE", "verbose", nullptr,
     "-v: every failed try and its pause; -vv: every request too", nullptr, "0",
     "0, 1 or 2",
     [](const std::string& t, Settings* s) { return ParseWhole(t, &s->verbosity); },
     [](const Settings& s, std::string*) { return s.verbosity >= 0 && s.verbosity <= kMaxVerbosity; }},
    {SettingId::kApiHost, "--api-host", nullptr, nullptr, "VRIX_API_HOST", "api_host", "HOST",
     "API host, [http[s]://]host[:port]", nullptr, "the build's", "[http[s]://]host[:port]",
     [](const std::string& t, Settings* s) {
       s->client.api_host = t;
       return true;
     },
     [](const Settings& s, std::string* why) {
       vrixsdk::ClientOptions probe;
       probe.api_host = s.client.api_host;
       return CheckClientField(probe, "api_host", why);
     }},
    {SettingId::kDownloadHost, "--download-host", nullptr, nullptr, "VRIX_DOWNLOAD_HOST", "download_host", "HOST",
     "download host, [http[s]://]host[:port]", nullptr, "the build's", "[http[s]://]host[:port]",
     [](const std::string& t, Settings* s) {
       s->client.download_host = t;
       return true;
     },
     [](const Settings& s, std::string* why) {
       vrixsdk::ClientOptions probe;
       probe.download_host = s.client.download_host;
       return CheckClientField(probe, "download_host", why);
     }},
    {SettingId::kCaFile, "--ca-file", nullptr, nullptr, "VRIX_CA_FILE", "ca_file", "FILE",
     "PEM CA bundle trusted for https beside the system store", nullptr, nullptr,
     "a readable PEM file",
     [](const std::string& t, Settings* s) {
       s->client.ca_file = t;
       return true;
     },
     [](const Settings& s, std::string* why) {
       vrixsdk::ClientOptions probe;
       probe.ca_file = s.client.ca_file;
       return CheckClientField(probe, "ca_file", why);
     }},
    {SettingId::kJobs, "--jobs", nullptr, nullptr, "VRIX_JOBS", "jobs", "N", "requests in flight, 1 to 256",
     nullptr, "16", "a whole number from 1 to 256",
     [](const std::string& t, Settings* s) { return ParseWhole(t, &s->jobs); },
     [](const Settings& s, std::string*) { return s.jobs >= 1 && s.jobs <= kMaxJobs; }},
    {SettingId::kRetries, "--retries", nullptr, nullptr, "VRIX_RETRIES", "retries", "N",
     "retries of a transient failure, 0 to 100", nullptr, "10", "a whole number from 0 to 100",
     [](const std::string& t, Settings* s) { return ParseWhole(t, &s->retries); },
     [](const Settings& s, std::string*) { return s.retries >= 0 && s.retries <= kMaxRetries; }},
    {SettingId::kTpsLimit, "--tps-limit", nullptr, nullptr, "VRIX_TPS_LIMIT", "tps_limit", "RATE",
     "requests per second across all workers, 0 for no limit", nullptr, "no limit",
     "a number of requests per second from 0 (no limit) to 1e9",
     [](const std::string& t, Settings* s) { return ParseRate(t, &s->tps_limit); },
     [](const Settings& s, std::string*) { return s.tps_limit >= 0 && s.tps_limit <= kMaxTpsLimit; }},
    {SettingId::kTimeout, "--timeout", nullptr, nullptr, "VRIX_TIMEOUT", "timeout", "SECONDS",
     "seconds one request may take, 1 to 604800; given, it bounds downloads too", nullptr,
     "600; downloads unbounded",
     "a whole number of seconds from 1 to 604800",
     [](const std::string& t, Settings* s) {
       s->timeout_given = true;
       return ParseWhole(t, &s->timeout_seconds);
     },
     [](const Settings& s, std::string*) {
       return !s.timeout_given || (s.timeout_seconds >= 1 && s.timeout_seconds <= kMaxTimeoutSeconds);
     }},
    {SettingId::kJson, "--json", nullptr, nullptr, "VRIX_JSON", "json", nullptr, "JSON output", nullptr,
     "off", "1 or 0 (or true, yes, on; false, no, off)",
     [](const std::string& t, Settings* s) { return ParseSwitch(t, &s->json); }, nullptr},
    {SettingId::kProgress, "--progress", nullptr, "--no-progress", "VRIX_PROGRESS", "progress", nullptr,
     "progress on standard error", "no progress", "when standard error is a terminal",
     "1 or 0 (or true, yes, on; false, no, off)",
     [](const std::string& t, Settings* s) {
       bool on = false;
       if (!ParseSwitch(t, &on)) return false;
       s->progress = on ? ProgressMode::kOn : ProgressMode::kOff;
       return true;
     },
     nullptr},
    {SettingId::kQuiet, "--quiet", "-q", nullptr, "VRIX_QUIET", "quiet", nullptr,
     "no progress and no messages but errors", nullptr, "off",
     "1 or 0 (or true, yes, on; false, no, off)",
     [](const std::string& t, Settings* s) { return ParseSwitch(t, &s->quiet); }, nullptr},
    {SettingId::kBucket, "--bucket", nullptr, nullptr, "VRIX_BUCKET", "bucket", "NAME",
     "bucket to work on", nullptr, nullptr, "a bucket name",
     [](const std::string& t, Settings* s) {
       // An empty name would quietly mean the configuration's bucket.
       s->bucket = t;
       return !t.empty();
     },
     nullptr},
    {SettingId::kAppId, nullptr, nullptr, nullptr, "VRIX_APP_ID", "app_id", nullptr,
     "the account's app id", nullptr, nullptr, "an app id",
     [](const std::string& t, Settings* s) {
       s->account.app_id = t;
       return true;
     },
     nullptr},
    {SettingId::kSecretId, nullptr, nullptr, nullptr, "VRIX_SECRET_ID", "secret_id", nullptr,
     "the account's secret id", nullptr, nullptr, "a secret id",
     [](const std::string& t, Settings* s) {
       s->account.secret_id = t;
       return true;
     },
     nullptr},
    {SettingId::kSecretKey, nullptr, nullptr, nullptr, "VRIX_SECRET_KEY", "secret_key", nullptr,
     "the account's secret key", nullptr, nullptr, "a secret key",
     [](const std::string& t, Settings* s) {
       s->account.secret_key = t;
       return true;
     },
     nullptr},
    {SettingId::kRequestTimeout, nullptr, nullptr, nullptr, "VRIX_REQUEST_TIMEOUT", "request_timeout", nullptr,
     "seconds one API request may take when no timeout is given", nullptr, "600",
     "a whole number of seconds from 1 to 31622400",
     [](const std::string& t, Settings* s) {
       return ParseWhole(t, &s->client.request_timeout_seconds);
     },
     [](const Settings& s, std::string* why) {
       vrixsdk::ClientOptions probe;
       probe.request_timeout_seconds = s.client.request_timeout_seconds;
       return CheckClientField(probe, "request_timeout_seconds", why);
     }},
    {SettingId::kStallTimeout, nullptr, nullptr, nullptr, "VRIX_STALL_TIMEOUT", "stall_timeout", nullptr,
     "seconds a transfer may receive nothing before it is aborted", nullptr, "120",
     "a whole number of seconds from 1 to 31622400",
     [](const std::string& t, Settings* s) {
       return ParseWhole(t, &s->client.stall_timeout_seconds);
     },
     [](const Settings& s, std::string* why) {
       vrixsdk::ClientOptions probe;
       probe.stall_timeout_seconds = s.client.stall_timeout_seconds;
       return CheckClientField(probe, "stall_timeout_seconds", why);
     }},
    {SettingId::kMaxReplyBytes, nullptr, nullptr, nullptr, "VRIX_MAX_REPLY_BYTES", "max_reply_bytes", nullptr,
     "largest reply body kept, in bytes", nullptr, "33554432",
     "a whole number of bytes from 1 to 4294967296",
     [](const std::string& t, Settings* s) { return ParseWhole(t, &s->client.max_reply_bytes); },
     [](const Settings& s, std::string* why) {
       vrixsdk::ClientOptions probe;
       probe.max_reply_bytes = s.client.max_reply_bytes;
       return CheckClientField(probe, "max_reply_bytes", why);
     }},
};

}  // namespace

const std::vector<SettingRow>& SettingTable() { return kTable; }

const SettingRow& RowOf(SettingId id) {
  for (const SettingRow& row : kTable) {
    if (row.id == id) return row;
  }
  std::abort();  // every SettingId has its row
}

const SettingRow* RowOfProfileKey(const std::string& key) {
  for (const SettingRow& row : kTable) {
    if (row.profile_key != nullptr && key == row.profile_key) return &row;
  }
  return nullptr;
}

}  // namespace vrixcli

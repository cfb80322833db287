#include "settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "ini_helper.h"

namespace vrixcli {
namespace {

// Whole decimal text in [lo, hi], nothing else.
bool ParseInt(const char* text, long lo, long hi, long* out) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  if (text[0] == ' ' || text[0] == '\t' || text[0] == '+') return false;
  *out = v;
  return true;
}

bool ParseRate(const char* text, double* out) {
  if (text == nullptr || *text == '\0' || text[0] == ' ') return false;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (errno != 0 || *end != '\0' || !(v >= 0) || v > 1e9) return false;
  *out = v;
  return true;
}

// "1", "true", "yes", "on" and "0", "false", "no", "off", "".
bool ParseBool(const char* text, bool* out) {
  std::string v = text;
  if (v == "1" || v == "true" || v == "yes" || v == "on") {
    *out = true;
    return true;
  }
  if (v.empty() || v == "0" || v == "false" || v == "no" || v == "off") {
    *out = false;
    return true;
  }
  return false;
}

std::string Bad(const char* name, const char* value, const char* want) {
  return std::string("bad value of ") + name + " \"" + value + "\": " + want;
}

}  // namespace

bool ResolveSettings(const GlobalFlags& flags, const vrixsdk::EnvLookup& env, Settings* out,
                     std::string* error) {
  Settings s;
  if (!vrixsdk::ClientOptionsFromEnvironment(env, &s.client, error)) return false;
  auto get = [&](const char* name) -> const char* {
    const char* v = env(name);
    return v != nullptr && *v != '\0' ? v : nullptr;
  };

  if (flags.config) {
    s.config_path = *flags.config;
  } else if (const char* v = get("VRIX_CONFIG")) {
    s.config_path = v;
  }
  if (flags.api_host) s.client.api_host = *flags.api_host;
  if (flags.download_host) s.client.download_host = *flags.download_host;
  if (flags.ca_file) s.client.ca_file = *flags.ca_file;

  long n = 0;
  if (flags.jobs) {
    s.jobs = *flags.jobs;
  } else if (const char* v = get("VRIX_JOBS")) {
    if (!ParseInt(v, 1, kMaxJobs, &n)) {
      *error = Bad("VRIX_JOBS", v, "a whole number from 1 to 256");
      return false;
    }
    s.jobs = static_cast<int>(n);
  }
  if (flags.retries) {
    s.retries = *flags.retries;
  } else if (const char* v = get("VRIX_RETRIES")) {
    if (!ParseInt(v, 0, kMaxRetries, &n)) {
      *error = Bad("VRIX_RETRIES", v, "a whole number from 0 to 100");
      return false;
    }
    s.retries = static_cast<int>(n);
  }
  if (flags.tps_limit) {
    s.tps_limit = *flags.tps_limit;
  } else if (const char* v = get("VRIX_TPS_LIMIT")) {
    if (!ParseRate(v, &s.tps_limit)) {
      *error = Bad("VRIX_TPS_LIMIT", v, "requests per second, 0 for no limit");
      return false;
    }
  }
  long timeout = 0;
  bool have_timeout = false;
  if (flags.timeout) {
    timeout = *flags.timeout;
    have_timeout = true;
  } else if (const char* v = get("VRIX_TIMEOUT")) {
    if (!ParseInt(v, 1, 86400 * 7, &timeout)) {
      *error = Bad("VRIX_TIMEOUT", v, "whole seconds from 1 to 604800");
      return false;
    }
    have_timeout = true;
  }
  if (have_timeout) {
    s.timeout_given = true;
    s.client.request_timeout_seconds = timeout;
    if (s.client.connect_timeout_seconds > timeout) s.client.connect_timeout_seconds = timeout;
  }

  s.json = flags.json;
  if (!s.json) {
    if (const char* v = get("VRIX_JSON")) {
      if (!ParseBool(v, &s.json)) {
        *error = Bad("VRIX_JSON", v, "1 or 0");
        return false;
      }
    }
  }
  s.quiet = flags.quiet;
  if (!s.quiet) {
    if (const char* v = get("VRIX_QUIET")) {
      if (!ParseBool(v, &s.quiet)) {
        *error = Bad("VRIX_QUIET", v, "1 or 0");
        return false;
      }
    }
  }
  if (flags.no_progress) {
    s.progress = ProgressMode::kOff;
  } else if (flags.progress) {
    s.progress = ProgressMode::kOn;
  } else if (const char* v = get("VRIX_PROGRESS")) {
    bool on = false;
    if (!ParseBool(v, &on)) {
      *error = Bad("VRIX_PROGRESS", v, "1 or 0");
      return false;
    }
    s.progress = on ? ProgressMode::kOn : ProgressMode::kOff;
  }
  if (flags.bucket) {
    s.bucket_override = *flags.bucket;
  } else if (const char* v = get("VRIX_BUCKET")) {
    s.bucket_override = v;
  }
  *out = std::move(s);
  return true;
}

bool LoadAccount(const std::string& path, Account* account, std::string* error) {
  static const char kSection[] = "SrcStorageInfo";
  try {
    CIniHelper ini;
    ini.Init(path);
    Account a;
    a.access_id = ini.GetString(kSection, "SrcStorageAppId");
    a.secret_id = ini.GetString(kSection, "SrcStorageAccessKey");
    a.secret_key = ini.GetString(kSection, "SrcStorageSecretKey");
    try {
      a.bucket = ini.GetString(kSection, "SrcStorageBucket");
    } catch (const CIniException&) {
      a.bucket.clear();  // optional here: --bucket may name it
    }
    *account = std::move(a);
    return true;
  } catch (const CIniException& e) {
    *error = e.what();
    return false;
  }
}

std::string ConfigPermissionWarning(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "";
  if ((st.st_mode & (S_IRGRP | S_IROTH)) == 0) return "";
  return "warning: " + path +
         " holds the secret key and can be read by group or others (chmod 600 it)";
}

}  // namespace vrixcli

// The settings of one run of vrix: the global flags, each also settable by
// an environment variable of the same meaning (flag wins, then environment,
// then default), and the account read from the configuration file. Built
// once at start-up and passed down as a value.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "vrixsdk/client_options.h"

namespace vrixcli {

enum class ProgressMode { kAuto, kOn, kOff };

// What the command line gave; unset members fall back to the environment.
struct GlobalFlags {
  std::optional<std::string> config;
  std::optional<std::string> api_host;
  std::optional<std::string> download_host;
  std::optional<std::string> ca_file;
  std::optional<int> jobs;
  std::optional<int> retries;
  std::optional<double> tps_limit;
  std::optional<long> timeout;
  bool json = false;
  bool progress = false;
  bool no_progress = false;
  bool quiet = false;
  std::optional<std::string> bucket;
};

struct Settings {
  std::string config_path;
  vrixsdk::ClientOptions client;
  int jobs = 16;
  int retries = 10;
  double tps_limit = 0;  // requests per second; 0: no limit
  bool timeout_given = false;
  bool json = false;
  ProgressMode progress = ProgressMode::kAuto;
  bool quiet = false;
  std::string bucket_override;
};

// Limits of the numeric settings.
constexpr int kMaxJobs = 256;
constexpr int kMaxRetries = 100;

// Merges flags over the environment over the defaults. False with one line
// in *error naming the variable when an environment value is unusable.
bool ResolveSettings(const GlobalFlags& flags, const vrixsdk::EnvLookup& env,
                     Settings* out, std::string* error);

// The service account and bucket of the configuration file.
struct Account {
  std::string access_id;   // "SrcStorageAppId"
  std::string secret_id;   // "SrcStorageAccessKey"
  std::string secret_key;  // "SrcStorageSecretKey"
  std::string bucket;      // "SrcStorageBucket"; may be empty here
};

// Reads the account from the INI file. The bucket key is optional (commands
// that work on one bucket check it themselves). False with *error set when
// the file cannot be loaded or a key of the account is missing.
bool LoadAccount(const std::string& path, Account* account, std::string* error);

// A warning line (without the line end) when `path` can be read by group or
// others; empty when it cannot or cannot be checked.
std::string ConfigPermissionWarning(const std::string& path);

}  // namespace vrixcli

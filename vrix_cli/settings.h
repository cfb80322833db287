// The settings of one run of vrix: the global flags, each also settable by
// an environment variable of the same meaning (flag wins, then environment,
// then default), and the account read from the configuration file. Built
// once at start-up, checked as a whole before any request and passed down as
// a value. Which flag and variable give each setting, its default, its form
// and its help are written once, in the table of setting_table.h.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "vrixsdk/client_options.h"

namespace vrixcli {

enum class ProgressMode { kAuto, kOn, kOff };

// Every global setting; one row each in the settings table.
enum class SettingId : std::size_t {
  kConfig,
  kApiHost,
  kDownloadHost,
  kCaFile,
  kJobs,
  kRetries,
  kTpsLimit,
  kTimeout,
  kJson,
  kProgress,
  kQuiet,
  kBucket,
  kRequestTimeout,  // the client's own variables, without a flag
  kStallTimeout,
  kMaxReplyBytes,
};
constexpr std::size_t kSettingCount = 15;

enum class SettingSource { kDefault, kFlag, kEnvironment };

// Where a resolved setting came from, and the text it was given as.
struct SettingOrigin {
  SettingSource source = SettingSource::kDefault;
  std::string text;  // empty for a default
};

// What the command line gave: the text of each setting whose flag was
// present. A switch records "1" for its flag and "0" for its negation.
class GlobalFlags {
 public:
  void Set(SettingId id, std::string text) { text_[static_cast<std::size_t>(id)] = std::move(text); }
  const std::optional<std::string>& Get(SettingId id) const {
    return text_[static_cast<std::size_t>(id)];
  }

 private:
  std::array<std::optional<std::string>, kSettingCount> text_;
};

struct Settings {
  std::string config_path;
  // Hosts, CA file, time-outs and reply cap of every client; --timeout, when
  // given, is its request time-out.
  vrixsdk::ClientOptions client;
  int jobs = 16;
  int retries = 10;
  double tps_limit = 0;  // requests per second; 0: no limit
  bool timeout_given = false;
  long timeout_seconds = 0;  // --timeout or VRIX_TIMEOUT when timeout_given
  bool json = false;
  ProgressMode progress = ProgressMode::kAuto;
  bool quiet = false;
  std::string bucket_override;

  std::array<SettingOrigin, kSettingCount> origins;
  const SettingOrigin& Origin(SettingId id) const { return origins[static_cast<std::size_t>(id)]; }
};

// Limits of the numeric settings.
constexpr int kMaxJobs = 256;
constexpr int kMaxRetries = 100;
constexpr double kMaxTpsLimit = 1e9;
constexpr long kMaxTimeoutSeconds = 7L * 86400;

// Why the settings were refused: one line naming the flag or the variable
// and the value given, and the exit status: a usage error for a flag, a
// configuration error for a variable.
struct SettingsError {
  int exit_status = 0;
  std::string message;
};

// Resolves every setting of the table: the flag when given, else its
// variable when set and not empty, else the default. Then checks the whole
// value: the client's options through vrixsdk::ValidateClientOptions and the
// ranges of the numbers. False with *error at the first unusable setting in
// table order. A variable whose flag was given is not read.
bool ResolveSettings(const GlobalFlags& flags, const vrixsdk::EnvLookup& env, Settings* out,
                     SettingsError* error);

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

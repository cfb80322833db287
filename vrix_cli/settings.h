// The settings of one run of vrix: the global flags, each also settable by
// an environment variable and by a key of a profile in the configuration
// file (flag wins, then environment, then profile, then default), the
// account among them. Built once at start-up, checked as a whole before any
// request and passed down as a value. Which flag, variable and key give each
// setting, its default, its form and its help are written once, in the table
// of setting_table.h.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vrixsdk/client_options.h"
#include "vrixsdk/credentials.h"

namespace vrixcli {

enum class ProgressMode { kAuto, kOn, kOff };

// Every global setting; one row each in the settings table.
enum class SettingId : std::size_t {
  kConfig,
  kProfile,
  kVerbose,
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
  kAppId,  // the account, without a flag
  kSecretId,
  kSecretKey,
  kRequestTimeout,  // the client's own variables, without a flag
  kStallTimeout,
  kMaxReplyBytes,
};
constexpr std::size_t kSettingCount = 20;

enum class SettingSource { kDefault, kFlag, kEnvironment, kProfile };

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

// The service account: the SDK's one credential type (app_id is the tools'
// "SrcStorageAppId", secret_id "SrcStorageAccessKey", secret_key
// "SrcStorageSecretKey").
using Account = vrixsdk::Credentials;

// The section of the configuration file a run reads its settings from.
struct Profile {
  std::string file;  // the configuration file; empty when none was read
  // "default", the NAME of [profile NAME], or "SrcStorageInfo" for a file of
  // the tools' form; empty when the file has no section to read.
  std::string name;
  bool tools_form = false;
  std::map<std::string, std::string> values;  // by profile key; none empty
  // For a file of the tools' form, or one with no section to read: what the
  // tools would find wrong with its account; empty when nothing.
  std::string tools_problem;
  // "profile NAME in FILE" or "[SrcStorageInfo] in FILE".
  std::string Label() const;
};

struct Settings {
  std::string config_path;  // the file given, else the default place
  bool config_named = false;  // by --config or VRIX_CONFIG
  std::string profile_name;   // --profile or VRIX_PROFILE; empty: [default]
  Profile profile;            // what was read
  int verbosity = 0;          // -v: 1, -vv: 2
  Account account;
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
  std::string bucket;  // empty when nothing gave one

  std::array<SettingOrigin, kSettingCount> origins;
  const SettingOrigin& Origin(SettingId id) const { return origins[static_cast<std::size_t>(id)]; }
};

// Limits of the numeric settings.
constexpr int kMaxJobs = 256;
constexpr int kMaxVerbosity = 2;
constexpr int kMaxRetries = 100;
constexpr double kMaxTpsLimit = 1e9;
constexpr long kMaxTimeoutSeconds = 7L * 86400;

// Why the settings were refused: one line naming the flag, the variable or
// the profile's key and the value given, and the exit status: a usage error
// for a flag, a configuration error otherwise.
struct SettingsError {
  int exit_status = 0;
  std::string message;
};

// Resolves every setting of the table: the flag when given, else its
// variable when set and not empty, else the profile's key when `profile`
// has it, else the default. Then checks the whole value: the client's
// options through vrixsdk::ValidateClientOptions and the ranges of the
// numbers. False with *error at the first unusable setting in table order.
// A variable whose flag was given is not read. Reads no file.
bool ResolveSettings(const GlobalFlags& flags, const vrixsdk::EnvLookup& env,
                     const Profile* profile, Settings* out, SettingsError* error);
inline bool ResolveSettings(const GlobalFlags& flags, const vrixsdk::EnvLookup& env, Settings* out,
                            SettingsError* error) {
  return ResolveSettings(flags, env, nullptr, out, error);
}

// The configuration file of a run: --config, else VRIX_CONFIG, else
// $XDG_CONFIG_HOME/vrix/config.ini (~/.config/vrix/config.ini when
// XDG_CONFIG_HOME is unset or empty); empty when no place is known.
std::string ConfigPath(const GlobalFlags& flags, const vrixsdk::EnvLookup& env, bool* named);

// Reads the section a run takes its settings from: [profile NAME] for
// --profile NAME or VRIX_PROFILE (NAME "default": [default]), else
// [default] when the file has it, else the tools' [SrcStorageInfo], its
// keys read as app_id, secret_id, secret_key and bucket. A file at the
// default place may be missing; a named one may not, nor a named profile,
// nor may a profile hold a key vrix does not know. False with *error (exit
// status 78) then.
bool ReadProfile(const std::string& path, bool named, const std::string& profile_name,
                 Profile* out, SettingsError* error);

// All of the above in order: where the file is, its profile, every setting.
bool ResolveRun(const GlobalFlags& flags, const vrixsdk::EnvLookup& env, Settings* out,
                SettingsError* error);

// Whether the run has an account: app id, secret id and secret key all
// given. Otherwise one line saying what is missing and where it may be
// given, or what is wrong with a file of the tools' form.
bool CheckAccount(const Settings& settings, std::string* error);

// The names of the profiles of the file at `path`, "default" for
// [default], each once, in file order; none when it cannot be read.
std::vector<std::string> ProfileNames(const std::string& path);

// A warning line (without the line end) when `path` can be read by group or
// others; empty when it cannot or cannot be checked.
std::string ConfigPermissionWarning(const std::string& path);

}  // namespace vrixcli

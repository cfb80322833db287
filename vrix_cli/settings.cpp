#include "settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "config_check.h"
#include "vrixsdk/profile_file.h"
#include "exit_status.h"
#include "vrixsdk/credentials.h"
#include "vrixsdk/printable.h"
#include "setting_table.h"

namespace vrixcli {

using vrixsdk::Printable;
namespace {

using vrixsdk::kToolsSection;

// The flag, the variable or the profile's key that gave a setting.
std::string SourceName(const SettingRow& row, const SettingOrigin& origin, const Profile* profile) {
  switch (origin.source) {
    case SettingSource::kFlag:
      return row.flag;
    case SettingSource::kEnvironment:
      return row.variable;
    case SettingSource::kProfile:
      return std::string("key ") + row.profile_key + " of " +
             (profile != nullptr ? profile->Label() : std::string("the profile"));
    case SettingSource::kDefault:
      break;
  }
  return std::string("the default of ") + row.variable;
}

// One line refusing the value of `row`: a usage error when a flag gave it,
// a configuration error otherwise.
SettingsError Refusal(const SettingRow& row, const SettingOrigin& origin, const Profile* profile,
                      const std::string& why) {
  SettingsError error;
  error.exit_status = origin.source == SettingSource::kFlag ? kExitUsage : kExitConfig;
  error.message = SourceName(row, origin, profile) + " " +
                  (why.empty() ? "must be " + std::string(row.form) + ", not [" +
                                     Printable(origin.text) + "]"
                               : why);
  return error;
}

// Every check of the resolved value, in table order, before anything uses
// it: the client's options by the client's own rules, the numbers by their
// ranges.
bool ValidateSettings(const Settings& s, const Profile* profile, SettingsError* error) {
  for (const SettingRow& row : SettingTable()) {
    std::string why;
    if (row.check != nullptr && !row.check(s, &why)) {
      *error = Refusal(row, s.Origin(row.id), profile, why);
      return false;
    }
  }
  return true;
}

// The flag's text, else the variable's when set and not empty.
std::optional<std::string> FlagOrVariable(const GlobalFlags& flags, const vrixsdk::EnvLookup& env,
                                          SettingId id) {
  if (const std::optional<std::string>& given = flags.Get(id)) return given;
  const char* value = env(RowOf(id).variable);
  if (value != nullptr && *value != '\0') return std::string(value);
  return std::nullopt;
}

const ConfigLayout kToolsAccount{
    kToolsSection, {"SrcStorageAppId", "SrcStorageAccessKey", "SrcStorageSecretKey"}};

// A section vrix reads from: [default], [profile NAME] or the tools' one.
bool KnownSection(const std::string& name) {
  return name == "default" || name == kToolsSection ||
         (name.rfind("profile ", 0) == 0 && name.size() > 8);
}

SettingsError ConfigError(const std::string& message) { return {kExitConfig, message}; }

}  // namespace

std::string Profile::Label() const {
  if (tools_form) return std::string("[") + kToolsSection + "] in " + file;
  return "profile " + name + " in " + file;
}

bool ResolveSettings(const GlobalFlags& flags, const vrixsdk::EnvLookup& env,
                     const Profile* profile, Settings* out, SettingsError* error) {
  Settings s;
  for (const SettingRow& row : SettingTable()) {
    SettingOrigin& origin = s.origins[static_cast<std::size_t>(row.id)];
    if (const std::optional<std::string>& given = flags.Get(row.id)) {
      origin = {SettingSource::kFlag, *given};
    } else if (const char* value = env(row.variable); value != nullptr && *value != '\0') {
      origin = {SettingSource::kEnvironment, value};
    } else if (auto it = profile != nullptr && row.profile_key != nullptr
                             ? profile->values.find(row.profile_key)
                             : std::map<std::string, std::string>::const_iterator();
               profile != nullptr && row.profile_key != nullptr && it != profile->values.end()) {
      origin = {SettingSource::kProfile, it->second};
    } else {
      continue;
    }
    if (!row.parse(origin.text, &s)) {
      *error = Refusal(row, origin, profile, "");
      return false;
    }
  }
  if (!ValidateSettings(s, profile, error)) return false;

  // --timeout bounds the whole request and so its connection too.
  if (s.timeout_given) {
    s.client.request_timeout_seconds = s.timeout_seconds;
    if (s.client.connect_timeout_seconds > s.timeout_seconds)
      s.client.connect_timeout_seconds = s.timeout_seconds;
  }
  std::string why;
  if (!vrixsdk::ValidateClientOptions(s.client, &why)) {
    // Each field passed on its own above; kept as the last word on what the
    // clients will be given.
    *error = {kExitConfig, "unusable client settings: " + why};
    return false;
  }
  if (profile != nullptr) s.profile = *profile;
  *out = std::move(s);
  return true;
}

std::string ConfigPath(const GlobalFlags& flags, const vrixsdk::EnvLookup& env, bool* named) {
  if (const std::optional<std::string>& given = flags.Get(SettingId::kConfig)) {
    *named = true;
    return *given;
  }
  // The place the SDK's credentials look in too (VRIX_CONFIG, else the XDG
  // path), so that a program and vrix find the same account.
  const char* variable = env(RowOf(SettingId::kConfig).variable);
  *named = variable != nullptr && *variable != '\0';
  return vrixsdk::DefaultConfigFile(env);
}

bool ReadProfile(const std::string& path, bool named, const std::string& profile_name,
                 Profile* out, SettingsError* error) {
  Profile p;
  ConfigText file;
  std::string why = "no place for it: neither XDG_CONFIG_HOME nor HOME is set";
  const ConfigRead read = path.empty() ? ConfigRead::kAbsent : ReadConfigFile(path, &file, &why);
  if (read == ConfigRead::kFailed || (read == ConfigRead::kAbsent && named)) {
    if (read == ConfigRead::kAbsent && !path.empty()) why = std::strerror(ENOENT);
    *error = ConfigError("configuration " + path + ": cannot be read: " + why);
    return false;
  }
  if (read == ConfigRead::kAbsent) {
    // A file at the default place that is not there is no configuration.
    if (!profile_name.empty()) {
      *error = ConfigError("no profile " + Printable(profile_name) + ": no configuration file" +
                           (path.empty() ? std::string() : " " + path));
      return false;
    }
    *out = std::move(p);
    return true;
  }
  // Where the tools' reading would stop, the rest of the file is unread.
  if (!file.fault.empty()) {
    *error = ConfigError("configuration " + path + ": " + file.fault);
    return false;
  }
  p.file = path;
  const vrixsdk::ProfileSection chosen = vrixsdk::ChooseProfileSection(file, profile_name);
  const std::string& section = chosen.section;
  if (!profile_name.empty()) {
    if (section.empty()) {
      const std::string wanted = profile_name == "default" ? "default" : "profile " + profile_name;
      *error = ConfigError("no profile " + Printable(profile_name) + " in " + path +
                           " (no section [" + Printable(wanted) + "])");
      return false;
    }
    p.name = profile_name;
  } else if (!section.empty()) {
    p.name = section;
    p.tools_form = chosen.tools_form;
  }
  if (p.name.empty() || p.tools_form) p.tools_problem = ConfigFileProblem(file, kToolsAccount);
  bool known = false;
  for (const ConfigSection& s : file.sections) known = known || KnownSection(s.name);
  if (!known && (!file.sections.empty() || !file.before_sections.empty())) {
    // Text, but nothing vrix or the tools would read from it.
    *error = ConfigError("configuration " + path + ": " + p.tools_problem);
    return false;
  }
  if (section.empty()) {
    *out = std::move(p);
    return true;
  }
  if (!p.tools_form) {
    // What the tools' reader passes over in silence: the profile given
    // twice (the last one read).
    const std::string problem = ConfigFileProblem(file, {section, {}});
    if (!problem.empty()) {
      *error = ConfigError("configuration " + path + ": " + problem);
      return false;
    }
  }
  // As the tools read a section given twice: the last one.
  const std::map<std::string, ConfigKey>& items = file.Named(section).back()->keys;
  if (p.tools_form) {
    for (const char* key : {"app_id", "secret_id", "secret_key", "bucket"}) {
      auto it = items.find(vrixsdk::ToolsKeyOf(key));
      if (it != items.end() && !it->second.value.empty()) p.values[key] = it->second.value;
    }
  } else {
    for (const auto& [key, item] : items) {
      if (RowOfProfileKey(key) == nullptr) {
        *error = ConfigError("unknown key " + Printable(key) + " in " + p.Label());
        return false;
      }
      if (!item.value.empty()) p.values[key] = item.value;
    }
  }
  *out = std::move(p);
  return true;
}

bool ResolveRun(const GlobalFlags& flags, const vrixsdk::EnvLookup& env, Settings* out,
                SettingsError* error) {
  bool named = false;
  const std::string path = ConfigPath(flags, env, &named);
  const std::string profile_name =
      FlagOrVariable(flags, env, SettingId::kProfile).value_or(std::string());
  Profile profile;
  if (!ReadProfile(path, named, profile_name, &profile, error)) return false;
  Settings s;
  if (!ResolveSettings(flags, env, &profile, &s, error)) return false;
  s.config_path = path;
  s.config_named = named;
  *out = std::move(s);
  return true;
}

bool CheckAccount(const Settings& s, std::string* error) {
  const Account& a = s.account;
  if (!a.app_id.empty() && !a.secret_id.empty() && !a.secret_key.empty()) {
    // A file of the tools' form is checked as the tools read it, so that
    // what they would misread is named here too.
    bool from_file = false;
    for (SettingId id : {SettingId::kAppId, SettingId::kSecretId, SettingId::kSecretKey}) {
      from_file = from_file || s.Origin(id).source == SettingSource::kProfile;
    }
    if (!(from_file && s.profile.tools_form)) return true;
  }
  const std::string& file = s.profile.file;
  if (!file.empty() && (s.profile.name.empty() || s.profile.tools_form)) {
    const std::string& problem = s.profile.tools_problem;
    if (!problem.empty()) {
      *error = "configuration " + file + ": " + problem;
      return false;
    }
    if (!a.app_id.empty() && !a.secret_id.empty() && !a.secret_key.empty()) return true;
  }
  std::string missing;
  for (SettingId id : {SettingId::kAppId, SettingId::kSecretId, SettingId::kSecretKey}) {
    const SettingRow& row = RowOf(id);
    const bool empty = id == SettingId::kAppId    ? a.app_id.empty()
                       : id == SettingId::kSecretId ? a.secret_id.empty()
                                                    : a.secret_key.empty();
    if (empty) missing += std::string(missing.empty() ? "" : ", ") + row.profile_key;
  }
  if (file.empty()) {
    *error = "no account: no configuration file" +
             (s.config_path.empty() ? std::string() : " " + s.config_path) +
             " and no VRIX_APP_ID, VRIX_SECRET_ID, VRIX_SECRET_KEY; run 'vrix config init' or give "
             "--config FILE";
  } else {
    *error = "no account: " + missing + " missing from " +
             (s.profile.name.empty() ? file : s.profile.Label()) +
             " and the environment; run 'vrix config init'";
  }
  return false;
}

std::vector<std::string> ProfileNames(const std::string& path) {
  std::vector<std::string> names;
  ConfigText file;
  std::string why;
  if (path.empty() || ReadConfigFile(path, &file, &why) != ConfigRead::kRead) return names;
  for (const ConfigSection& section : file.sections) {
    std::string name;
    if (section.name == "default") name = section.name;
    if (section.name.rfind("profile ", 0) == 0 && section.name.size() > 8) name = section.name.substr(8);
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  }
  return names;
}

std::string ConfigPermissionWarning(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "";
  if ((st.st_mode & (S_IRGRP | S_IROTH)) == 0) return "";
  return "warning: " + path +
         " holds the secret key and can be read by group or others (chmod 600 it)";
}

}  // namespace vrixcli

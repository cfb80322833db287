#include "settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "config_check.h"
#include "exit_status.h"
#include "ini_parser.h"
#include "vrixsdk/printable.h"
#include "setting_table.h"

namespace vrixcli {

using vrixsdk::Printable;
namespace {

constexpr char kToolsSection[] = "SrcStorageInfo";

// The tools' keys of the account and bucket, by the profile key they give.
const std::pair<const char*, const char*> kToolsKeys[] = {
    {"SrcStorageAppId", "app_id"},
    {"SrcStorageAccessKey", "secret_id"},
    {"SrcStorageSecretKey", "secret_key"},
    {"SrcStorageBucket", "bucket"},
};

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

bool IsRegularFile(const std::string& path, std::string* why) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = "not a regular file";
    return false;
  }
  return true;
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
  if (std::optional<std::string> given = FlagOrVariable(flags, env, SettingId::kConfig)) {
    *named = true;
    return *given;
  }
  *named = false;
  if (const char* xdg = env("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
    return std::string(xdg) + "/vrix/config.ini";
  }
  if (const char* home = env("HOME"); home != nullptr && *home != '\0') {
    return std::string(home) + "/.config/vrix/config.ini";
  }
  return "";
}

bool ReadProfile(const std::string& path, bool named, const std::string& profile_name,
                 Profile* out, SettingsError* error) {
  Profile p;
  std::string why = "no place for it: neither XDG_CONFIG_HOME nor HOME is set";
  if (path.empty() || !IsRegularFile(path, &why)) {
    // A file at the default place that is not there is no configuration;
    // anything else that is not a file is refused.
    const bool absent = path.empty() || why == std::strerror(ENOENT);
    if (named || !absent) {
      *error = ConfigError("configuration " + path + ": cannot be read: " + why);
      return false;
    }
    if (!profile_name.empty()) {
      *error = ConfigError("no profile " + Printable(profile_name) + ": no configuration file" +
                           (path.empty() ? std::string() : " " + path));
      return false;
    }
    *out = std::move(p);
    return true;
  }
  Comm_Config ini(path);
  if (ini.Init() != 0) {
    // The scan names what the reader would not.
    std::string problem = ConfigFileProblem(path, {kToolsSection, {"SrcStorageAppId"}});
    if (problem.rfind("line ", 0) != 0) problem = "cannot be read";
    *error = ConfigError("configuration " + path + ": " + problem);
    return false;
  }
  p.file = path;
  std::vector<std::string> sections;
  ini.getSectionList(sections);
  auto has = [&](const std::string& name) {
    for (const std::string& s : sections) {
      if (s == name) return true;
    }
    return false;
  };
  std::string section;
  if (!profile_name.empty()) {
    section = profile_name == "default" ? "default" : "profile " + profile_name;
    if (!has(section)) {
      *error = ConfigError("no profile " + Printable(profile_name) + " in " + path +
                           " (no section [" + Printable(section) + "])");
      return false;
    }
    p.name = profile_name;
  } else if (has("default")) {
    section = "default";
    p.name = "default";
  } else if (has(kToolsSection)) {
    section = kToolsSection;
    p.name = kToolsSection;
    p.tools_form = true;
  }
  if (section.empty()) {
    *out = std::move(p);
    return true;
  }
  if (!p.tools_form) {
    // What the reader passes over in silence: a line too long (the rest of
    // the file unread) or the profile given twice (the last one read).
    const std::string problem = ConfigFileProblem(path, {section, {}});
    if (!problem.empty()) {
      *error = ConfigError("configuration " + path + ": " + problem);
      return false;
    }
  }
  Comm_Config::ConfigType items;
  ini.getSection(section, items);
  if (p.tools_form) {
    for (const auto& [tools_key, key] : kToolsKeys) {
      auto it = items.find(tools_key);
      if (it != items.end() && !it->second.empty()) p.values[key] = it->second;
    }
  } else {
    for (const auto& [key, value] : items) {
      if (RowOfProfileKey(key) == nullptr) {
        *error = ConfigError("unknown key " + Printable(key) + " in " + p.Label());
        return false;
      }
      if (!value.empty()) p.values[key] = value;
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
  if (!a.access_id.empty() && !a.secret_id.empty() && !a.secret_key.empty()) {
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
    const std::string problem = ConfigFileProblem(
        file, {kToolsSection, {"SrcStorageAppId", "SrcStorageAccessKey", "SrcStorageSecretKey"}});
    if (!problem.empty()) {
      *error = "configuration " + file + ": " + problem;
      return false;
    }
    if (!a.access_id.empty() && !a.secret_id.empty() && !a.secret_key.empty()) return true;
  }
  std::string missing;
  for (SettingId id : {SettingId::kAppId, SettingId::kSecretId, SettingId::kSecretKey}) {
    const SettingRow& row = RowOf(id);
    const bool empty = id == SettingId::kAppId    ? a.access_id.empty()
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
  std::string why;
  if (path.empty() || !IsRegularFile(path, &why)) return names;
  Comm_Config ini(path);
  if (ini.Init() != 0) return names;
  std::vector<std::string> sections;
  ini.getSectionList(sections);
  for (const std::string& section : sections) {
    if (section == "default") names.push_back(section);
    if (section.rfind("profile ", 0) == 0 && section.size() > 8) names.push_back(section.substr(8));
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

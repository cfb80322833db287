#include "settings.h"

#include <sys/stat.h>

#include <utility>

#include "config_check.h"
#include "exit_status.h"
#include "ini_helper.h"
#include "vrixsdk/printable.h"
#include "setting_table.h"

namespace vrixcli {

using vrixsdk::Printable;
namespace {

// The flag or the variable that gave a setting, as the user wrote it.
std::string SourceName(const SettingRow& row, const SettingOrigin& origin) {
  switch (origin.source) {
    case SettingSource::kFlag:
      return row.flag;
    case SettingSource::kEnvironment:
      return row.variable;
    case SettingSource::kDefault:
      break;
  }
  return std::string("the default of ") + row.variable;
}

// One line refusing the value of `row`: a usage error when a flag gave it,
// a configuration error otherwise.
SettingsError Refusal(const SettingRow& row, const SettingOrigin& origin, const std::string& why) {
  SettingsError error;
  error.exit_status = origin.source == SettingSource::kFlag ? kExitUsage : kExitConfig;
  error.message = SourceName(row, origin) + " " +
                  (why.empty() ? "must be " + std::string(row.form) + ", not [" +
                                     Printable(origin.text) + "]"
                               : why);
  return error;
}

// Every check of the resolved value, in table order, before anything uses
// it: the client's options by the client's own rules, the numbers by their
// ranges.
bool ValidateSettings(const Settings& s, SettingsError* error) {
  for (const SettingRow& row : SettingTable()) {
    std::string why;
    if (row.check != nullptr && !row.check(s, &why)) {
      *error = Refusal(row, s.Origin(row.id), why);
      return false;
    }
  }
  return true;
}

}  // namespace

bool ResolveSettings(const GlobalFlags& flags, const vrixsdk::EnvLookup& env, Settings* out,
                     SettingsError* error) {
  Settings s;
  for (const SettingRow& row : SettingTable()) {
    SettingOrigin& origin = s.origins[static_cast<std::size_t>(row.id)];
    if (const std::optional<std::string>& given = flags.Get(row.id)) {
      origin = {SettingSource::kFlag, *given};
    } else if (const char* value = env(row.variable); value != nullptr && *value != '\0') {
      origin = {SettingSource::kEnvironment, value};
    } else {
      continue;
    }
    if (!row.parse(origin.text, &s)) {
      *error = Refusal(row, origin, "");
      return false;
    }
  }
  if (!ValidateSettings(s, error)) return false;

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
  *out = std::move(s);
  return true;
}

bool LoadAccount(const std::string& path, Account* account, std::string* error) {
  static const char kSection[] = "SrcStorageInfo";
  // The reader's own report would name some faults as others, or none.
  const std::string problem = ConfigFileProblem(
      path, {kSection, {"SrcStorageAppId", "SrcStorageAccessKey", "SrcStorageSecretKey"}});
  if (!problem.empty()) {
    *error = problem;
    return false;
  }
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

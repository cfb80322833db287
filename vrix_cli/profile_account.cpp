#include "profile_account.h"

#include "vrixsdk/printable.h"

namespace vrixcli {

bool SettingsOfProfile(const Settings& run, const std::string& name, Settings* out,
                       std::string* error) {
  Profile profile;
  SettingsError failed;
  if (!ReadProfile(run.config_path, true, name, &profile, &failed)) {
    *error = failed.message;
    return false;
  }
  // The profile alone: no flag, no variable.
  Settings own;
  const vrixsdk::EnvLookup no_environment = [](const char*) -> const char* { return nullptr; };
  if (!ResolveSettings(GlobalFlags(), no_environment, &profile, &own, &failed)) {
    *error = failed.message;
    return false;
  }
  const Account& a = own.account;
  if (a.app_id.empty() || a.secret_id.empty() || a.secret_key.empty()) {
    *error = "profile " + vrixsdk::Printable(name) + " in " + run.config_path +
             " has no whole account (app_id, secret_id and secret_key)";
    return false;
  }
  Settings s = run;
  s.profile_name = name;
  s.profile = profile;
  s.account = a;
  s.bucket = own.bucket;
  auto from_profile = [&](SettingId id) {
    return own.Origin(id).source == SettingSource::kProfile;
  };
  if (from_profile(SettingId::kApiHost)) s.client.api_host = own.client.api_host;
  if (from_profile(SettingId::kDownloadHost)) s.client.download_host = own.client.download_host;
  if (from_profile(SettingId::kCaFile)) s.client.ca_file = own.client.ca_file;
  for (SettingId id : {SettingId::kAppId, SettingId::kSecretId, SettingId::kSecretKey,
                       SettingId::kBucket, SettingId::kProfile}) {
    s.origins[static_cast<std::size_t>(id)] = own.Origin(id);
  }
  *out = std::move(s);
  return true;
}

}  // namespace vrixcli

/*
 * Builds account credentials from environment variables, from one profile section of a
 * configuration file, or from both together. The three account values share one index, 0 to 2,
 * across the variable-name table, the file-key table and Member, so each loop over 0..2 pairs a
 * name, a key and a field. DefaultCredentials reads the environment first and fills only the
 * fields it left empty from the profile, so an environment value wins over the file. Every failure
 * comes back as a local Status that names the file, the profile or the absent values.
 */
#include "vrixsdk/credentials.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "vrixsdk/printable.h"
#include "vrixsdk/profile_file.h"

namespace vrixsdk {
namespace {

constexpr const char* kAccountVariables[] = {"VRIX_APP_ID", "VRIX_SECRET_ID", "VRIX_SECRET_KEY"};
constexpr const char* kAccountKeys[] = {"app_id", "secret_id", "secret_key"};

// An empty lookup falls back to std::getenv, so callers can pass their own lookup in place of the
// process environment.
EnvLookup OrProcess(const EnvLookup& env) {
  if (env) return env;
  return [](const char* name) { return std::getenv(name); };
}

std::string* Member(Credentials& c, int i) {
  // Any index other than 0 or 1 selects secret_key.
  return i == 0 ? &c.app_id : i == 1 ? &c.secret_id : &c.secret_key;
}

// Each account value the environment gives (set and not empty).
Credentials FromVariables(const EnvLookup& env) {
  Credentials c;
  for (int i = 0; i < 3; ++i) {
    const char* value = env(kAccountVariables[i]);
    // A variable set to an empty string counts as unset, leaving the field for the profile to
    // fill.
    if (value != nullptr && *value != '\0') *Member(c, i) = value;
  }
  return c;
}

// The names of the values the account lacks to sign, among `names`.
std::string Missing(const Credentials& c, const char* const names[3]) {
  std::string out;
  // Only indices 0 and 2 are looked at; with app_id and secret_key both empty and kAccountKeys as
  // names, the result is "app_id, secret_key".
  for (int i : {0, 2}) {
    if (!Member(const_cast<Credentials&>(c), i)->empty()) continue;
    out += std::string(out.empty() ? "" : ", ") + names[i];
  }
  return out;
}

// The profile `name` of the file at `path`, read into *out with every value
// the file gives; `absent_ok` lets a missing file read as no values.
Status ReadProfileValues(const std::string& path, const std::string& name, bool absent_ok,
                         Credentials* out) {
  ConfigText file;
  std::string why;
  const ConfigRead read = ReadConfigFile(path, &file, &why);
  if (read == ConfigRead::kAbsent) {
    // A missing file that is allowed to be absent leaves *out untouched and succeeds.
    if (absent_ok) return Status();
    return Status::Local("configuration " + path + ": cannot be read: " + std::strerror(ENOENT));
  }
  if (read == ConfigRead::kFailed) {
    return Status::Local("configuration " + path + ": cannot be read: " + why);
  }
  // A parse fault in the file fails the read before any section is chosen.
  if (!file.fault.empty()) return Status::Local("configuration " + path + ": " + file.fault);
  const ProfileSection chosen = ChooseProfileSection(file, name);
  if (chosen.section.empty()) {
    if (name.empty()) {
      return Status::Local("configuration " + path + ": no section [default] nor [" +
                           kToolsSection + "]");
    }
    return Status::Local("no profile " + Printable(name) + " in " + path);
  }
  // As the tools read a section given twice: the last one.
  const auto& keys = file.Named(chosen.section).back()->keys;
  for (int i = 0; i < 3; ++i) {
    // In the tools form each key name goes through ToolsKeyOf before lookup.
    const char* key = chosen.tools_form ? ToolsKeyOf(kAccountKeys[i]) : kAccountKeys[i];
    auto it = keys.find(key);
    // An empty value in the file never overwrites a field.
    if (it != keys.end() && !it->second.value.empty()) *Member(*out, i) = it->second.value;
  }
  return Status();
}

}  // namespace

StatusOr<Credentials> Credentials::FromEnvironment(const EnvLookup& env) {
  Credentials c = FromVariables(OrProcess(env));
  if (!c.complete()) {
    return Status::Local("no account in the environment: " + Missing(c, kAccountVariables) +
                         " not set");
  }
  return c;
}

StatusOr<Credentials> Credentials::FromProfile(const std::string& name, const std::string& file) {
  Credentials c;
  // A missing file is an error here, since a file was named.
  if (Status s = ReadProfileValues(file, name, false, &c); !s.ok()) return s;
  if (!c.complete()) {
    return Status::Local("no account: " + Missing(c, kAccountKeys) + " missing from " +
                         (name.empty() ? file : "profile " + Printable(name) + " in " + file));
  }
  return c;
}

std::string DefaultConfigFile(const EnvLookup& lookup) {
  const EnvLookup env = OrProcess(lookup);
  // Precedence: VRIX_CONFIG, then XDG_CONFIG_HOME, then HOME; with only HOME=/home/u set the
  // result is "/home/u/.config/vrix/config.ini". Empty variables are skipped, and none set gives
  // "".
  if (const char* named = env("VRIX_CONFIG"); named != nullptr && *named != '\0') return named;
  if (const char* xdg = env("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
    return std::string(xdg) + "/vrix/config.ini";
  }
  if (const char* home = env("HOME"); home != nullptr && *home != '\0') {
    return std::string(home) + "/.config/vrix/config.ini";
  }
  return "";
}

StatusOr<Credentials> DefaultCredentials(const EnvLookup& lookup) {
  const EnvLookup env = OrProcess(lookup);
  Credentials c = FromVariables(env);
  // The file is skipped only when complete() holds and secret_id is also set.
  const bool whole = c.complete() && !c.secret_id.empty();
  if (whole) return c;
  const std::string path = DefaultConfigFile(env);
  const char* config = env("VRIX_CONFIG");
  const bool named_file = config != nullptr && *config != '\0';
  const char* profile = env("VRIX_PROFILE");
  // An empty VRIX_PROFILE reads as no profile name.
  const std::string name = profile != nullptr ? profile : "";
  Credentials from_file;
  if (!path.empty()) {
    // A profile asked for by name must be there, and so must its file.
    Status s = ReadProfileValues(path, name, !named_file && name.empty(), &from_file);
    if (!s.ok()) return s;
  } else if (!name.empty()) {
    return Status::Local("no profile " + Printable(name) +
                         ": no configuration file (neither XDG_CONFIG_HOME nor HOME is set)");
  }
  // Each value the environment does not give comes from the profile.
  for (int i = 0; i < 3; ++i) {
    // Fields the environment gave are kept; the profile fills only empty ones.
    if (Member(c, i)->empty()) *Member(c, i) = std::move(*Member(from_file, i));
  }
  if (!c.complete()) {
    return Status::Local("no account: " + Missing(c, kAccountKeys) + " missing from " +
                         (path.empty() ? std::string("the environment")
                                       : path + " and the environment") +
                         " (set VRIX_APP_ID, VRIX_SECRET_ID and VRIX_SECRET_KEY, or run "
                         "'vrix config init')");
  }
  return c;
}

}  // namespace vrixsdk

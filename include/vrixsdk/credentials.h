// The service account a client signs its requests with, and where a program
// finds it: given in code, in the environment, or in a profile of the
// configuration file that vrix reads, so that a program and the command line
// find the same account.
//
//   // VRIX_APP_ID, VRIX_SECRET_ID and VRIX_SECRET_KEY, else the profile file
//   vrixsdk::StatusOr<vrixsdk::Credentials> credentials = vrixsdk::DefaultCredentials();
//   if (!credentials) return Fail(credentials.status());
//   vrixsdk::Client client(*credentials);
//
// The members are set by name: a Credentials cannot be built from three
// strings by position, where an id and the key would trade places unseen.
#pragma once

#include <string>

#include "client_options.h"
#include "status.h"

namespace vrixsdk {

class Credentials {
 public:
  // Empty; fill the members by name, or with the With* setters:
  //   auto c = vrixsdk::Credentials().WithAppId("10001").WithSecretKey(key);
  Credentials() {}

  std::string app_id;      // sent as "accessId"
  std::string secret_id;   // sent as "secretId"; may be empty
  std::string secret_key;  // signs every request; never sent

  Credentials& WithAppId(std::string value) & { app_id = std::move(value); return *this; }
  Credentials& WithSecretId(std::string value) & { secret_id = std::move(value); return *this; }
  Credentials& WithSecretKey(std::string value) & { secret_key = std::move(value); return *this; }
  Credentials&& WithAppId(std::string value) && { return std::move(WithAppId(std::move(value))); }
  Credentials&& WithSecretId(std::string value) && { return std::move(WithSecretId(std::move(value))); }
  Credentials&& WithSecretKey(std::string value) && { return std::move(WithSecretKey(std::move(value))); }

  // An app id and a secret key: enough to sign.
  bool complete() const { return !app_id.empty() && !secret_key.empty(); }

  // VRIX_APP_ID, VRIX_SECRET_ID and VRIX_SECRET_KEY (an empty variable counts
  // as unset). kLocal naming the variables missing when the app id or the
  // secret key is. `env` null: the process's environment.
  static StatusOr<Credentials> FromEnvironment(const EnvLookup& env = nullptr);

  // The account of one profile of a configuration file: [profile NAME], or
  // [default] for NAME "default". An empty NAME takes [default] when the
  // file has it, else the counting tools' [SrcStorageInfo] (keys
  // SrcStorageAppId, SrcStorageAccessKey, SrcStorageSecretKey). kLocal,
  // naming the file, when it is missing, cannot be read, is damaged, lacks
  // the profile, or the profile lacks the app id or the secret key.
  static StatusOr<Credentials> FromProfile(const std::string& name, const std::string& file);
};

// Where vrix keeps its configuration: VRIX_CONFIG when set, else
// $XDG_CONFIG_HOME/vrix/config.ini, else ~/.config/vrix/config.ini from
// HOME; empty when none of them is set. `env` null: the process's
// environment.
std::string DefaultConfigFile(const EnvLookup& env = nullptr);

// The account as vrix itself finds it: each of the three values from its
// VRIX_* variable when set, else from the profile VRIX_PROFILE names (empty:
// as FromProfile) of the file DefaultConfigFile names. A file at the default
// place may be absent when the environment holds the whole account; a
// file named by VRIX_CONFIG, or a profile named by VRIX_PROFILE, may not.
// kLocal saying what is missing and where it may be given otherwise.
StatusOr<Credentials> DefaultCredentials(const EnvLookup& env = nullptr);

}  // namespace vrixsdk

// The one way a run reaches another profile's account, for a remote written
// PROFILE:BUCKET/PATH (remote_form.h). Kept to this one function so that
// where profiles are read from can change in one place.
#pragma once

#include <string>

#include "settings.h"

namespace vrixcli {

// The settings a remote of the profile `name` is reached with: that
// profile's account and bucket, and its hosts and CA file when it sets
// them; everything else (jobs, retries, time-outs, output) as the run has
// it. The profile is read from the run's configuration file; neither the
// run's flags nor its environment give it an account. False with *error
// (one line; a configuration error) when the profile cannot be read or
// lacks part of an account.
bool SettingsOfProfile(const Settings& run, const std::string& name, Settings* out,
                       std::string* error);

}  // namespace vrixcli

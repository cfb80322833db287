// vrix config: writing a profile, showing where every setting came from,
// listing the profiles. None of them sends a request.
#pragma once

#include <map>
#include <string>

#include "context.h"
#include "settings.h"

namespace vrixcli {

// `config show`: every setting of the table, its value (the secret key
// masked) and where it came from; with settings.json one JSON object.
int RunConfigShow(const Settings& settings, Io& io);

// `config profiles`: the profile names of the configuration file, one a
// line (for completion too).
int RunConfigProfiles(const Settings& settings, Io& io);

// What `config init` is given: the configuration file and the profile it
// writes, the values given by flags (by profile key), and whether it may
// ask on the terminal for the account values that are missing.
struct ConfigInitRequest {
  std::string path;
  std::string profile;  // empty: "default"
  std::map<std::string, std::string> given;
  bool ask = false;
};

// `config init`: writes the profile, merged over the keys the file's
// section already has, keeping every other byte of the file. A symbolic
// link is followed to the file it names, which is written to a temporary
// file beside it (with the file's mode, 0600 for a new one) and renamed
// over it; missing folders are made with mode 0700. A file that is not a
// regular file, cannot be read whole, holds a fault where the reader would
// stop, or holds the profile twice is left as it is: exit 78. Missing
// account values without a terminal: exit 64.
int RunConfigInit(const ConfigInitRequest& request, Io& io);

// The masked form of a secret: "****" and its last 4 characters when it has
// more than 8, else "****".
std::string MaskSecret(const std::string& secret);

}  // namespace vrixcli

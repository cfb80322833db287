// What is wrong with a configuration file, named for what it is: the faults
// the tools' INI reader passes over in silence (a line of more than 1023
// bytes ends its reading there, a repeated section replaces the earlier
// one) or reports only as "empty sec:... item:...".
#pragma once

#include <string>
#include <vector>

#include "vrixsdk/profile_file.h"

namespace vrixcli {

// The SDK's reader of the configuration file, by the names the commands use.
using vrixsdk::ConfigKey;
using vrixsdk::ConfigRead;
using vrixsdk::ConfigSection;
using vrixsdk::ConfigText;
using vrixsdk::ReadConfigFile;

// The section vrix reads and the keys it needs there.
struct ConfigLayout {
  std::string section;
  std::vector<std::string> required;  // each present and not empty; may be none
};

// One line (no line end) naming the first fault of `file` for `layout`;
// empty when there is none. Faults: a line longer than the reader takes, a
// section line without "]", the section given twice, missing, or lacking a
// key or its value (with the line of any such key found outside the
// section).
std::string ConfigFileProblem(const ConfigText& file, const ConfigLayout& layout);

}  // namespace vrixcli

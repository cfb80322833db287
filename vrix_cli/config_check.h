// What is wrong with a configuration file, named for what it is. vrix reads
// its account with the tools' INI reader, whose rules and messages stay as
// they are; but that reader passes over some faults in silence (a line of
// more than 1023 bytes ends the load there, a repeated section replaces the
// earlier one) and reports every other as "empty sec:... item:...". This
// scan follows the reader's rules line by line and names the fault instead.
#pragma once

#include <string>
#include <vector>

namespace vrixcli {

// The section vrix reads and the keys it needs there.
struct ConfigLayout {
  std::string section;
  std::vector<std::string> required;  // each present and not empty; may be none
};

// One line (no line end) naming the first fault of the file at `path` for
// `layout`; empty when there is none or the file cannot be opened (the
// reader says that in its own words). Faults: a line longer than the reader
// takes, a section line without "]", the section given twice, missing, or
// lacking a key or its value (with the line of any such key found outside
// the section).
std::string ConfigFileProblem(const std::string& path, const ConfigLayout& layout);

}  // namespace vrixcli

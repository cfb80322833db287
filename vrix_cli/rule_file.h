// The files behind --include-from, --exclude-from and --files-from: one
// pattern or path a line. They are read as damaged input: bounded in size,
// and a line that cannot be one is refused with its number.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vrixcli {

constexpr std::size_t kMaxRuleFileBytes = std::size_t{16} << 20;
constexpr std::size_t kMaxRuleLineBytes = 4096;

struct RuleLine {
  std::size_t number;  // from 1
  std::string text;
};

// The lines of `bytes` that say something: a line ends at "\n" (a "\r"
// before it is dropped); empty lines and those starting with "#" or ";"
// are comments. False with *error ("line N: ...") for a NUL byte or a line
// longer than kMaxRuleLineBytes.
bool ParseRuleLines(const std::string& bytes, std::vector<RuleLine>* lines, std::string* error);

// Reads the file at `path` (at most kMaxRuleFileBytes; a folder, a device
// that never ends or a longer file is refused) and parses it. *error names
// the file.
bool ReadRuleFile(const std::string& path, std::vector<RuleLine>* lines, std::string* error);

}  // namespace vrixcli

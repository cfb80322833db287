// Names of the files vrix keeps beside a local file: a download's
// temporary file and an upload's journal. Each is "." + NAME + SUFFIX, as
// a user sees and recognises it. When that would pass the longest name a
// folder holds (kNameMax bytes), NAME is cut short and a hash of the whole
// of it keeps the names of different files apart:
// "." + PREFIX + "~" + 16 hex digits + SUFFIX, never longer than kNameMax.
#pragma once

#include <cstddef>
#include <string>

namespace vrixcli {

// NAME_MAX of Linux file systems.
constexpr std::size_t kNameMax = 255;

// `name` is a single name (no "/"); `suffix` is at most a few dozen bytes.
std::string CompanionName(const std::string& name, const std::string& suffix);

}  // namespace vrixcli

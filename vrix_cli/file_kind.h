// The kind of a local file, as messages name it.
#pragma once

#include <string>

namespace vrixcli {

// "a FIFO", "a socket", "a character device", ... for a stat mode.
std::string KindOfFile(unsigned mode);

}  // namespace vrixcli

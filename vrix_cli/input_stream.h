// Standard input (or any descriptor) as the bytes of an upload, read as
// they arrive. A read that waits gives way to Ctrl-C or SIGTERM: the run's
// stop ends it with a failure instead of waiting for more input.
#pragma once

#include <memory>

#include "vrixsdk/client.h"

namespace vrixcli {

// Reads `fd`, which stays open.
std::unique_ptr<vrixsdk::StreamSource> DescriptorStream(int fd);

}  // namespace vrixcli

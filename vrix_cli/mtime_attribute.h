// A file's modification time as vrix keeps it on the service: the object
// attribute "mtime", whole seconds since the epoch in decimal. put stores
// it, get gives the local file that time, sync compares it.
#pragma once

#include <cstdint>
#include <string>

#include "vrixsdk/client.h"

namespace vrixcli {

constexpr char kMtimeAttribute[] = "mtime";

// The attribute's value for `seconds`.
std::string MtimeText(std::int64_t seconds);
// The time the attributes hold; false when there is none or it is not a
// decimal integer (an optional "-", then 1 to 18 digits, nothing else).
bool ReadMtime(const vrixsdk::Attributes& attributes, std::int64_t* seconds);

}  // namespace vrixcli

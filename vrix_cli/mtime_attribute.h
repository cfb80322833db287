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
// The times every local file system vrix writes to can hold, as seconds
// since the epoch: 1901-12-13 20:45:52 to 2446-05-10 22:38:55 UTC, the
// range of ext4 (of the common ones the narrowest with 64-bit times). A
// time outside it would be changed by the file system on the way in, so a
// file given it would never again compare equal to its source.
constexpr std::int64_t kMinRepresentableMtime = -2147483648LL;
constexpr std::int64_t kMaxRepresentableMtime = 17179869183LL;
bool MtimeRepresentable(std::int64_t seconds);

// The time the attributes hold; false when there is none, it is not a
// decimal integer (an optional "-", then 1 to 18 digits, nothing else) or
// it is not representable: such a time is unknown, never a reason to copy.
bool ReadMtime(const vrixsdk::Attributes& attributes, std::int64_t* seconds);
// True when the attributes hold a decimal time that is not representable,
// in *seconds: for a note that it is taken as unknown.
bool UnrepresentableMtime(const vrixsdk::Attributes& attributes, std::int64_t* seconds);

}  // namespace vrixcli

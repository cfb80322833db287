// Printing names that came from the service. A listing may hold any bytes in
// a name; printed raw, a line feed would forge an output line and a NUL would
// cut one short.
#pragma once

#include <string>
#include <string_view>

namespace vrixsdk {

// Appends text with every byte below 0x20, and 0x7F, written as "\xHH" (two
// lowercase hex digits). Every other byte, the backslash included, passes
// unchanged, so a name without control bytes prints exactly as it reads.
void AppendPrintable(std::string* out, std::string_view text);

// The same, as a new string.
std::string Printable(std::string_view text);

}  // namespace vrixsdk

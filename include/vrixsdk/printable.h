// Printing names that came from the service. A listing may hold any bytes in
// a name; printed raw, a line feed would forge an output line and a NUL would
// cut one short.
#pragma once

#include <string>
#include <string_view>

namespace vrixsdk {

// Appends text with every byte below 0x20, and 0x7F, written as "\xHH" (two
// lowercase hex digits) and the backslash itself written as "\\", so every
// printed text reads back as exactly one text: "a\x0ab" is a, line feed, b,
// and "a\\x0ab" the name that holds a backslash. Every other byte passes
// unchanged.
void AppendPrintable(std::string* out, std::string_view text);

// The same, as a new string.
std::string Printable(std::string_view text);

// Escapes control bytes as above but passes the backslash unchanged: for
// output whose format is fixed without the backslash rule, and for messages
// that may hold names already made printable (applied again, it changes
// nothing), so no line can be forged either way.
void AppendControlsEscaped(std::string* out, std::string_view text);
std::string ControlsEscaped(std::string_view text);

}  // namespace vrixsdk

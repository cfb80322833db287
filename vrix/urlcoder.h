// Percent-encoding of byte strings for URLs. ASCII only, locale independent.
#pragma once

#include <cstddef>
#include <string>

#include "vrix/defs.h"

namespace vrixsdk {

// Keeps ASCII letters, digits, "-", "_" and "."; every other byte becomes "%"
// and two uppercase hex digits (a blank becomes %20).
std::string EncodeURL(const std::string& sIn);
// The same encoding of `n` bytes at `data`, appended to *out.
void AppendEncodedURL(std::string* out, const char* data, std::size_t n);

// Turns each "%" followed by two hex digits (either case) into its byte. A "%"
// without two hex digits after it is copied unchanged; "+" stays "+".
std::string DecodeURL(const std::string& sIn);

// The uppercase hex digit character for a value 0..15.
BYTE toHex(const BYTE& x);
// The value of a hex digit character ("0"-"9", "A"-"F", "a"-"f"); 0 for any
// other character.
BYTE fromHex(const BYTE& x);

}  // namespace vrixsdk

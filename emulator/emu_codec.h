// Text codecs of the emulator: query strings, percent-encoding, path
// normalisation and the HMAC-SHA1 signature primitive. Independent of the
// client SDK on purpose: the emulator recomputes every signature itself.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vrixemu::detail {

// "%XX" (either case of hex digit) becomes the byte; a "%" that is not
// followed by two hex digits stays as it is; "+" stays "+".
std::string PercentDecode(std::string_view in);

// Every byte but ASCII letters, digits, "-", "_" and "." becomes "%XX" with
// uppercase hex digits.
std::string PercentEncode(std::string_view in);

struct QueryField {
  std::string name;   // percent-decoded
  std::string value;  // percent-decoded
};

// Splits a raw query on "&" and each piece at its first "="; both sides are
// percent-decoded. Empty pieces are skipped. Order is kept as sent.
std::vector<QueryField> ParseQuery(std::string_view query);

// Runs of "/" collapsed, a trailing "/" dropped, a leading "/" ensured; the
// root (and the empty path) is "/".
std::string NormalizePath(std::string_view path);

// Components of a normalised path; the root has none.
std::vector<std::string_view> PathComponents(std::string_view normalized);

// Base64 of HMAC-SHA1(key, text), computed with OpenSSL; empty only when
// OpenSSL fails. Sets the key up on every call: code that signs with the same
// key again holds an HmacSha1Key instead.
std::string HmacSha1Base64(std::string_view key, std::string_view text);

// Compares two texts without an early exit on the first difference.
bool SameText(std::string_view a, std::string_view b);

}  // namespace vrixemu::detail

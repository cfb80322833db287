// Percent-encoding: the SDK's EncodeURL/DecodeURL round trip on any bytes,
// and agree byte for byte with the emulator's own codec, written apart from
// the SDK, on any text.
#include <cstdint>
#include <string>

#include "emu_codec.h"
#include "fuzz_check.h"
#include "vrix/urlcoder.h"

namespace {

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

bool IsKept(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '_' || c == '.';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const std::string encoded = vrixsdk::EncodeURL(text);
  FUZZ_CHECK(vrixsdk::DecodeURL(encoded) == text);
  FUZZ_CHECK(encoded == vrixemu::detail::PercentEncode(text));
  // Only kept characters and "%XX" with uppercase digits.
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%') {
      FUZZ_CHECK(i + 2 < encoded.size());
      FUZZ_CHECK(IsUpperHex(encoded[i + 1]) && IsUpperHex(encoded[i + 2]));
      i += 2;
    } else {
      FUZZ_CHECK(IsKept(encoded[i]));
    }
  }

  // Any text, "%" without two hex digits and "+" included, decodes the same
  // in both codecs, and never grows.
  const std::string decoded = vrixsdk::DecodeURL(text);
  FUZZ_CHECK(decoded == vrixemu::detail::PercentDecode(text));
  FUZZ_CHECK(decoded.size() <= text.size());
  return 0;
}

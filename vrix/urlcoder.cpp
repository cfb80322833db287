// Percent-encoding. Character classes are decided on byte values, never
// through the C locale.
#include "vrix/urlcoder.h"

namespace vrixsdk {

namespace {

constexpr bool InKeptSet(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

struct KeptTable {
  bool kept[256];
  constexpr KeptTable() : kept() {
    for (int c = 0; c < 256; ++c) kept[c] = InKeptSet(static_cast<unsigned char>(c));
  }
};
constexpr KeptTable kKept;

inline bool IsKept(unsigned char c) { return kKept.kept[c]; }

inline bool IsHexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

}  // namespace

BYTE toHex(const BYTE& x) {
  return static_cast<BYTE>(x > 9 ? x - 10 + 'A' : x + '0');
}

BYTE fromHex(const BYTE& x) {
  if (x >= 'A' && x <= 'F') return static_cast<BYTE>(x - 'A' + 10);
  if (x >= 'a' && x <= 'f') return static_cast<BYTE>(x - 'a' + 10);
  if (x >= '0' && x <= '9') return static_cast<BYTE>(x - '0');
  return 0;
}

void AppendEncodedURL(std::string* out, const char* data, std::size_t n) {
  // Sized for the worst case once, written through a pointer, trimmed at the
  // end: signing encodes a few hundred bytes per request.
  const std::size_t start = out->size();
  out->resize(start + n * 3);
  char* w = &(*out)[start];
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (IsKept(c)) {
      *w++ = static_cast<char>(c);
    } else {
      w[0] = '%';
      w[1] = static_cast<char>(toHex(static_cast<BYTE>(c >> 4)));
      w[2] = static_cast<char>(toHex(static_cast<BYTE>(c & 0x0F)));
      w += 3;
    }
  }
  out->resize(static_cast<std::size_t>(w - out->data()));
}

std::string EncodeURL(const std::string& sIn) {
  std::string out;
  AppendEncodedURL(&out, sIn.data(), sIn.size());
  return out;
}

std::string DecodeURL(const std::string& sIn) {
  std::string out;
  out.reserve(sIn.size());
  const size_t n = sIn.size();
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(sIn[i]);
    if (c == '%' && n - i > 2 &&
        IsHexDigit(static_cast<unsigned char>(sIn[i + 1])) &&
        IsHexDigit(static_cast<unsigned char>(sIn[i + 2]))) {
      const BYTE hi = fromHex(static_cast<BYTE>(sIn[i + 1]));
      const BYTE lo = fromHex(static_cast<BYTE>(sIn[i + 2]));
      out += static_cast<char>((hi << 4) | lo);
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace vrixsdk

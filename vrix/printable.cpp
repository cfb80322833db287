#include "vrixsdk/printable.h"

namespace vrixsdk {

namespace {

void Append(std::string* out, std::string_view text, bool escape_backslash) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      const char escaped[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
      out->append(escaped, sizeof escaped);
    } else if (c == '\\' && escape_backslash) {
      out->append("\\\\");
    } else {
      out->push_back(c);
    }
  }
}

}  // namespace

void AppendPrintable(std::string* out, std::string_view text) { Append(out, text, true); }

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendPrintable(&out, text);
  return out;
}

void AppendControlsEscaped(std::string* out, std::string_view text) { Append(out, text, false); }

std::string ControlsEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendControlsEscaped(&out, text);
  return out;
}

}  // namespace vrixsdk

#include "emu_codec.h"

#include <openssl/crypto.h>

#include "emu_hmac.h"

namespace vrixemu::detail {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool KeptAsIs(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

}  // namespace

std::string PercentDecode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = HexValue(in[i + 1]);
      int lo = HexValue(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

std::string PercentEncode(std::string_view in) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(in.size() * 3);
  for (char ch : in) {
    auto c = static_cast<unsigned char>(ch);
    if (KeptAsIs(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::vector<QueryField> ParseQuery(std::string_view query) {
  std::vector<QueryField> fields;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(start, end - start);
    if (!piece.empty()) {
      std::size_t eq = piece.find('=');
      QueryField f;
      if (eq == std::string_view::npos) {
        f.name = PercentDecode(piece);
      } else {
        f.name = PercentDecode(piece.substr(0, eq));
        f.value = PercentDecode(piece.substr(eq + 1));
      }
      fields.push_back(std::move(f));
    }
    start = end + 1;
  }
  return fields;
}

std::string NormalizePath(std::string_view path) {
  std::string out = "/";
  out.reserve(path.size() + 1);
  for (char c : path) {
    if (c == '/' && out.back() == '/') continue;
    out.push_back(c);
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::vector<std::string_view> PathComponents(std::string_view normalized) {
  std::vector<std::string_view> parts;
  std::size_t start = 1;
  while (start < normalized.size()) {
    std::size_t end = normalized.find('/', start);
    if (end == std::string_view::npos) end = normalized.size();
    parts.push_back(normalized.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string HmacSha1Base64(std::string_view key, std::string_view text) {
  return HmacSha1Key(key).Base64(text).value_or(std::string());
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vrixemu::detail

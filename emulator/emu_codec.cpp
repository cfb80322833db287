#include "emu_codec.h"

#include <algorithm>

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
  std::size_t i = 0;
  while (i < in.size()) {
    const std::size_t pct = std::min(in.find('%', i), in.size());
    out.append(in.data() + i, pct - i);
    if (pct == in.size()) break;
    const int hi = pct + 2 < in.size() ? HexValue(in[pct + 1]) : -1;
    const int lo = hi >= 0 ? HexValue(in[pct + 2]) : -1;
    if (lo >= 0) {
      out.push_back(static_cast<char>(hi * 16 + lo));
      i = pct + 3;
    } else {
      out.push_back('%');
      i = pct + 1;
    }
  }
  return out;
}

std::string PercentEncode(std::string_view in) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out(in.size() * 3, '\0');
  char* o = out.data();
  for (char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    if (KeptAsIs(c)) {
      *o++ = ch;
    } else {
      *o++ = '%';
      *o++ = kHex[c >> 4];
      *o++ = kHex[c & 15];
    }
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

std::vector<QueryField> ParseQuery(std::string_view query) {
  std::vector<QueryField> fields;
  fields.reserve(static_cast<std::size_t>(std::count(query.begin(), query.end(), '&')) + 1);
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        fields.push_back(QueryField{PercentDecode(piece), std::string()});
      } else {
        fields.push_back(
            QueryField{PercentDecode(piece.substr(0, eq)), PercentDecode(piece.substr(eq + 1))});
      }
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

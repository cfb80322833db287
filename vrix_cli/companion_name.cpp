#include "companion_name.h"

#include <cstdint>

namespace vrixcli {
namespace {

// FNV-1a, 64 bits: stable across runs and builds, so a resumed upload
// finds the journal an earlier run named.
std::uint64_t NameHash(const std::string& name) {
  std::uint64_t h = 14695981039346656037ULL;
  for (unsigned char c : name) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

}  // namespace

std::string CompanionName(const std::string& name, const std::string& suffix) {
  if (1 + name.size() + suffix.size() <= kNameMax) return "." + name + suffix;
  static const char kHex[] = "0123456789abcdef";
  std::string tag = "~";
  const std::uint64_t h = NameHash(name);
  for (int shift = 60; shift >= 0; shift -= 4) tag += kHex[(h >> shift) & 15];
  std::size_t keep = kNameMax - 1 - tag.size() - suffix.size();
  // Cut before a UTF-8 continuation byte, never inside a character.
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return "." + name.substr(0, keep) + tag + suffix;
}

}  // namespace vrixcli

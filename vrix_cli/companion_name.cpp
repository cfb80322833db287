#include "companion_name.h"

#include <cstdint>

#include "vrixsdk/path_hash.h"

namespace vrixcli {

std::string CompanionName(const std::string& name, const std::string& suffix) {
  if (1 + name.size() + suffix.size() <= kNameMax) return "." + name + suffix;
  static const char kHex[] = "0123456789abcdef";
  std::string tag = "~";
  // Stable across runs and builds, so a resumed upload finds the journal
  // an earlier run named.
  const std::uint64_t h = vrixsdk::PathHash(name);
  for (int shift = 60; shift >= 0; shift -= 4) tag += kHex[(h >> shift) & 15];
  std::size_t keep = kNameMax - 1 - tag.size() - suffix.size();
  // Cut before a UTF-8 continuation byte, never inside a character.
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return "." + name.substr(0, keep) + tag + suffix;
}

}  // namespace vrixcli

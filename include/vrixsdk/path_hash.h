// FNV-1a, 64 bits, over bytes: a quick hash that gives the same value on
// every machine, in every build and run, so what is named or chosen by it (a
// companion file's name, a shard of a tree) stays put between runs. Not a
// defence against anyone choosing names to collide.
#pragma once

#include <cstdint>
#include <string_view>

namespace vrixsdk {

inline constexpr std::uint64_t kPathHashStart = 14695981039346656037ULL;
inline constexpr std::uint64_t kPathHashPrime = 1099511628211ULL;

// Folds one value into `hash`.
constexpr std::uint64_t PathHashStep(std::uint64_t hash, std::uint64_t value) {
  return (hash ^ value) * kPathHashPrime;
}

// Folds `bytes` into `hash`; from kPathHashStart, the FNV-1a hash of `bytes`.
constexpr std::uint64_t PathHash(std::string_view bytes, std::uint64_t hash = kPathHashStart) {
  for (const char c : bytes) hash = PathHashStep(hash, static_cast<unsigned char>(c));
  return hash;
}

}  // namespace vrixsdk

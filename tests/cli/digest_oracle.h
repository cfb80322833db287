// Bytes and their SHA-1 as an independent oracle (OpenSSL) for the tests of
// digests: what vrix stores as "sha1" must equal this.
#pragma once

#include <openssl/sha.h>

#include <cstddef>
#include <random>
#include <string>

namespace vrixtest {

// 40 lowercase hex digits, as the attribute "sha1" holds them.
inline std::string OpenSslSha1(const std::string& bytes) {
  unsigned char d[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : d) hex += std::string{kHex[c >> 4], kHex[c & 15]};
  return hex;
}

// `n` bytes of every value, the same for the same seed.
inline std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

}  // namespace vrixtest

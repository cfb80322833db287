// Reference results from OpenSSL and small helpers shared by the digest tests.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace digest_test {

using Bytes = std::vector<unsigned char>;

// Copies each char into an unsigned byte, so characters above 0x7F keep their bit pattern.
inline Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Lowercase, two digits per byte. `two` holds the two digits and the NUL snprintf writes.
inline std::string Hex(const unsigned char* p, size_t n) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", p[i]);
    out += two;
  }
  return out;
}
inline std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }

// Deterministic for a given generator state, so each test's fixed seed reproduces its failures.
inline Bytes RandomBytes(std::mt19937& rng, size_t n) {
  std::uniform_int_distribution<int> byte(0, 255);
  Bytes b(n);
  for (auto& c : b) c = static_cast<unsigned char>(byte(rng));
  return b;
}

inline Bytes OpenSslSha1(const unsigned char* p, size_t n) {
  // Sized for the largest digest, then trimmed to the length OpenSSL reports. On failure an empty
  // result is returned, which makes the comparison fail instead of crashing.
  Bytes md(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  if (EVP_Digest(p, n, md.data(), &len, EVP_sha1(), nullptr) != 1) return {};
  md.resize(len);
  return md;
}
inline Bytes OpenSslSha1(const Bytes& b) { return OpenSslSha1(b.data(), b.size()); }

inline Bytes OpenSslHmacSha1(const Bytes& key, const Bytes& text) {
  // Gives HMAC a real pointer for an empty key, since data() of an empty vector may be null.
  static const unsigned char kNoKey = 0;
  Bytes md(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  if (HMAC(EVP_sha1(), key.empty() ? &kNoKey : key.data(), static_cast<int>(key.size()),
           text.data(), text.size(), md.data(), &len) == nullptr) {
    return {};
  }
  md.resize(len);
  return md;
}

inline std::string OpenSslBase64(const Bytes& b) {
  // EVP_EncodeBlock writes the padded text plus a NUL and returns the length without it. The
  // resize drops the NUL. For example, 20 bytes need 4*7+1 = 29 bytes of room and yield 28
  // characters.
  std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), b.data(),
                                static_cast<int>(b.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace digest_test

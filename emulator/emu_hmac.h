// HMAC-SHA1 with a key set once. OpenSSL looks up its HMAC and SHA-1
// implementations and hashes the padded key when the key is set; every
// signature after that starts from that state, so checking a request costs
// only the hashing of its text. Contexts are copied from the keyed one when
// needed and kept for reuse, one per thread signing at the same time.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/types.h>

namespace vrixemu::detail {

class HmacSha1Key {
 public:
  // Any key, the empty one included. Throws std::runtime_error when OpenSSL
  // has no HMAC-SHA1.
  explicit HmacSha1Key(std::string_view key);

  // Base64 of HMAC-SHA1(key, text); nullopt when OpenSSL fails (out of
  // memory), which a caller must treat as a signature that does not match.
  // Safe to call from several threads at once.
  std::optional<std::string> Base64(std::string_view text) const;

 private:
  struct CtxFree {
    void operator()(EVP_MAC_CTX* ctx) const;
  };
  using Ctx = std::unique_ptr<EVP_MAC_CTX, CtxFree>;

  Ctx keyed_;  // never updated: only copied
  mutable std::mutex mu_;
  mutable std::vector<Ctx> idle_;  // copies of keyed_ not in use
};

}  // namespace vrixemu::detail

#include "emu_hmac.h"

#include <stdexcept>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace vrixemu::detail {
namespace {

struct MacFree {
  void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};

}  // namespace

void HmacSha1Key::CtxFree::operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }

HmacSha1Key::HmacSha1Key(std::string_view key) {
  // The context keeps its own reference to the implementation.
  std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr));
  if (mac) keyed_.reset(EVP_MAC_CTX_new(mac.get()));
  if (!keyed_) throw std::runtime_error("OpenSSL has no HMAC");
  char digest[] = OSSL_DIGEST_NAME_SHA1;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_end()};
  // OpenSSL takes a null key as "keep the key set before", so the empty key
  // is passed as a valid pointer with length 0.
  static const unsigned char kEmpty = 0;
  const auto* key_bytes =
      key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data());
  if (EVP_MAC_init(keyed_.get(), key_bytes, key.size(), params) != 1) {
    throw std::runtime_error("OpenSSL has no HMAC-SHA1");
  }
}

std::optional<std::string> HmacSha1Key::Base64(std::string_view text) const {
  Ctx ctx;
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      ctx = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!ctx) {
    ctx.reset(EVP_MAC_CTX_dup(keyed_.get()));
  } else if (EVP_MAC_init(ctx.get(), nullptr, 0, nullptr) != 1) {
    // A context taken back restarts from its key (a null key keeps the one
    // set); one that cannot is dropped.
    ctx.reset();
  }
  if (!ctx) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  std::size_t digest_len = 0;
  if (EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(text.data()),
                     text.size()) != 1 ||
      EVP_MAC_final(ctx.get(), digest, &digest_len, sizeof digest) != 1) {
    return std::nullopt;  // a context in an unknown state is not kept
  }
  {
    std::lock_guard lock(mu_);
    idle_.push_back(std::move(ctx));
  }
  unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(digest_len));
  return std::string(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(n));
}

}  // namespace vrixemu::detail

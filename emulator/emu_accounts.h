// The accounts the emulator accepts: accessId -> secret key and secret id.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "emu_hmac.h"

namespace vrixemu::detail {

struct Account {
  std::string secret_key;
  std::string secret_id;  // empty: the account has none
};

// An account as the emulator holds it: with its secret key ready to sign, set
// once when the account is added rather than on every request.
class KeyedAccount : public Account {
 public:
  explicit KeyedAccount(Account account)
      : Account(std::move(account)), signer_(secret_key) {}
  // Base64 of HMAC-SHA1(secret key, text); nullopt when OpenSSL fails.
  std::optional<std::string> Sign(std::string_view text) const { return signer_.Base64(text); }

 private:
  HmacSha1Key signer_;
};

class Accounts {
 public:
  // Replaces an account of the same accessId; holders of the old one keep it.
  void Add(const std::string& access_id, Account account) {
    auto keyed = std::make_shared<const KeyedAccount>(std::move(account));
    std::unique_lock lock(mu_);
    accounts_[access_id] = std::move(keyed);
  }
  // Null when there is no such account.
  std::shared_ptr<const KeyedAccount> Find(const std::string& access_id) const {
    std::shared_lock lock(mu_);
    auto it = accounts_.find(access_id);
    if (it == accounts_.end()) return nullptr;
    return it->second;
  }

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<const KeyedAccount>> accounts_;
};

}  // namespace vrixemu::detail

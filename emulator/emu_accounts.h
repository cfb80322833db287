// The accounts the emulator accepts: accessId -> secret key and secret id.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace vrixemu::detail {

struct Account {
  std::string secret_key;
  std::string secret_id;  // empty: the account has none
};

class Accounts {
 public:
  void Add(const std::string& access_id, Account account) {
    std::unique_lock lock(mu_);
    accounts_[access_id] = std::move(account);
  }
  std::optional<Account> Find(const std::string& access_id) const {
    std::shared_lock lock(mu_);
    auto it = accounts_.find(access_id);
    if (it == accounts_.end()) return std::nullopt;
    return it->second;
  }

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, Account> accounts_;
};

}  // namespace vrixemu::detail

#include "emulator_account.h"

#include <string_view>

#include "emu_codec.h"

namespace vrixtest {

std::unique_ptr<vrixemu::Emulator> StartEmulatorFor(const TestAccount& account, int page_size) {
  vrixemu::Options options;
  options.page_size = page_size;
  auto emu = std::make_unique<vrixemu::Emulator>(options);
  emu->AddAccount(account.access_id, account.secret_key, account.secret_id);
  emu->Start();
  return emu;
}

std::string ConfigText(const TestAccount& account, const std::string& bucket) {
  return std::string("[SrcStorageInfo]\n") + "SrcStorageAppId=" + account.access_id + "\n" +
         "SrcStorageAccessKey=" + account.secret_id + "\n" +
         "SrcStorageSecretKey=" + account.secret_key + "\n" + "SrcStorageBucket=" + bucket +
         "\n";
}

std::map<std::string, std::string> QueryFields(const std::string& target) {
  std::map<std::string, std::string> fields;
  const std::size_t q = target.find('?');
  if (q == std::string::npos) return fields;
  for (auto& f : vrixemu::detail::ParseQuery(std::string_view(target).substr(q + 1))) {
    fields[f.name] = std::move(f.value);
  }
  return fields;
}

}  // namespace vrixtest

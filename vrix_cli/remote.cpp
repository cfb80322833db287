#include "remote.h"

namespace vrixcli {

std::unique_ptr<vrixsdk::Client> MakeClient(const Settings& settings, const Account& account,
                                            std::shared_ptr<const std::atomic<bool>> cancel) {
  vrixsdk::ClientOptions options = settings.client;
  options.retry.max_retries = settings.retries;
  options.pacing.requests_per_second = settings.tps_limit;
  options.cancel = std::move(cancel);
  return std::make_unique<vrixsdk::Client>(
      vrixsdk::Credentials{account.access_id, account.secret_id, account.secret_key}, options);
}

std::string Describe(const vrixsdk::Status& status) { return status.ToString(); }

std::string DescribeLookup(const vrixsdk::Status& status) {
  if (status.IsNotFound()) return "not found (" + status.ToString() + ")";
  return status.ToString();
}

}  // namespace vrixcli

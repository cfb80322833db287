#include "remote.h"

#include "request_log.h"

namespace vrixcli {

std::unique_ptr<vrixsdk::Client> MakeClient(const Settings& settings, const Account& account,
                                            std::shared_ptr<const std::atomic<bool>> cancel,
                                            std::ostream* log) {
  vrixsdk::ClientOptions options = settings.client;
  if (log != nullptr) {
    // Held by the observers, so it lives as long as the client.
    auto request_log = std::make_shared<RequestLog>(*log, settings.verbosity, settings.quiet,
                                                    settings.retries + 1);
    options.retry.on_failed_try = [request_log](int n, const vrixsdk::Status& failed,
                                                std::chrono::milliseconds pause) {
      request_log->FailedTry(n, failed, pause);
    };
    if (settings.verbosity >= 2) {
      options.on_exchange = [request_log](const vrixsdk::ExchangeRecord& r) {
        request_log->Exchange(r);
      };
    }
  }
  options.retry.max_retries = settings.retries;
  options.pacing.requests_per_second = settings.tps_limit;
  options.cancel = std::move(cancel);
  return std::make_unique<vrixsdk::Client>(account, options);
}

std::string Describe(const vrixsdk::Status& status) { return status.ToString(); }

std::string DescribeLookup(const vrixsdk::Status& status) {
  if (status.IsNotFound()) return "not found (" + status.ToString() + ")";
  return status.ToString();
}

}  // namespace vrixcli

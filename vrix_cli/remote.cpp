#include "remote.h"

#include "first_contact.h"
#include "request_log.h"

namespace vrixcli {

std::unique_ptr<vrixsdk::Client> MakeClient(const Settings& settings, const Account& account,
                                            std::shared_ptr<const std::atomic<bool>> cancel,
                                            std::ostream* log, std::shared_ptr<FirstContact> first) {
  vrixsdk::ClientOptions options = settings.client;
  // Held by the observers, so it lives as long as the client.
  std::shared_ptr<RequestLog> request_log;
  if (log != nullptr) {
    request_log = std::make_shared<RequestLog>(*log, settings.verbosity, settings.quiet,
                                               settings.retries + 1);
  }
  if (request_log != nullptr || first != nullptr) {
    options.retry.on_failed_try = [request_log, first](int n, const vrixsdk::Status& failed,
                                                       std::chrono::milliseconds pause) {
      if (first != nullptr) first->FailedTry(failed);
      if (request_log != nullptr) request_log->FailedTry(n, failed, pause);
    };
  }
  const bool log_exchanges = request_log != nullptr && settings.verbosity >= 2;
  if (log_exchanges || first != nullptr) {
    options.on_exchange = [request_log, first, log_exchanges](const vrixsdk::ExchangeRecord& r) {
      if (first != nullptr) first->Exchange(r.http_status);
      if (log_exchanges) request_log->Exchange(r);
    };
  }
  if (first != nullptr) options.retry.reached = first->reached();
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

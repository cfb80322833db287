#include "remote.h"

#include "first_contact.h"
#include "request_log.h"
#include "run_record.h"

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
  // The run's record counts retries and, when the run has a log file, gets
  // every failed try and every exchange too.
  options.retry.on_failed_try = [request_log, first](int n, const vrixsdk::Status& failed,
                                                     std::chrono::milliseconds pause) {
    if (first != nullptr) first->FailedTry(failed);
    if (request_log != nullptr) request_log->FailedTry(n, failed, pause);
    RunRecord& run = RunRecord::Current();
    if (pause.count() >= 0) run.Retried();
    if (run.logging()) {
      run.Log(RunRecord::Level::kWarn,
              "try " + std::to_string(n) + " failed: " + failed.ToString() +
                  (pause.count() >= 0 ? "; tried again" : "; not tried again"));
    }
  };
  const bool log_exchanges = request_log != nullptr && settings.verbosity >= 2;
  options.on_exchange = [request_log, first, log_exchanges](const vrixsdk::ExchangeRecord& r) {
    if (first != nullptr) first->Exchange(r.http_status);
    if (log_exchanges) request_log->Exchange(r);
    RunRecord& run = RunRecord::Current();
    if (run.logging()) {
      run.Log(RunRecord::Level::kDebug,
              r.method + " " + r.path + " " +
                  (r.http_status != 0 ? std::to_string(r.http_status)
                                      : "no reply (transport error " + std::to_string(r.curl_code) + ")") +
                  " " + std::to_string(r.elapsed.count()) + " ms");
    }
  };
  if (first != nullptr) options.retry.reached = first->reached();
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

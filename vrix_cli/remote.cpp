#include "remote.h"

#include "request_log.h"
#include "run_record.h"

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
      RunRecord& run = RunRecord::Current();
      if (pause.count() >= 0) run.Retried();
      if (run.logging()) {
        run.Log(RunRecord::Level::kWarn,
                "try " + std::to_string(n) + " failed: " + failed.ToString() +
                    (pause.count() >= 0 ? "; tried again" : "; not tried again"));
      }
    };
    // The log file, when the run has one, gets every exchange too.
    const bool tell = settings.verbosity >= 2;
    options.on_exchange = [request_log, tell](const vrixsdk::ExchangeRecord& r) {
      if (tell) request_log->Exchange(r);
      RunRecord& run = RunRecord::Current();
      if (run.logging()) {
        run.Log(RunRecord::Level::kDebug,
                r.method + " " + r.path + " " +
                    (r.http_status != 0 ? std::to_string(r.http_status)
                                        : "no reply (transport error " + std::to_string(r.curl_code) + ")") +
                    " " + std::to_string(r.elapsed.count()) + " ms");
      }
    };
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

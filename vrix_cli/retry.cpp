#include "retry.h"

#include <algorithm>
#include <thread>

#include <json/json.h>

namespace vrixcli {

void RealSleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

std::chrono::milliseconds BackoffDelay(const RetryPolicy& policy, int retry,
                                       long retry_after_seconds, std::mt19937_64& rng) {
  return vrixsdk::BackoffPause(policy.base, policy.cap, retry + 1, retry_after_seconds, rng);
}

Attempt JudgeAttempt(bool ok, const std::string& reply,
                     const vrixsdk::TransferStatus& transfer) {
  if (ok) return {Verdict::kOk, -1};
  const long status = transfer.http_status;
  if (status == 429 || status == 503) return {Verdict::kTransient, transfer.retry_after_seconds};
  if (status >= 500 && status <= 599) return {Verdict::kTransient, -1};
  if (transfer.curl_code != 0) return {Verdict::kTransient, -1};

  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(reply.data(), reply.data() + reply.size(), &value, &errors) ||
      !value.isObject()) {
    return {Verdict::kTransient, -1};
  }
  const Json::Value& code = value["code"];
  // The client's own replies carry "message"; -28997 is its reply for a
  // failed transfer or an unusable reply body.
  if (value.isMember("message") && code.isInt() && code.asInt() == -28997) {
    if (status != 0 && status != 200) return {Verdict::kFinal, -1};  // 4xx and the like
    return {Verdict::kTransient, -1};
  }
  return {Verdict::kFinal, -1};
}

Verdict RunWithRetry(const RetryPolicy& policy, const std::function<Attempt()>& attempt,
                     const Sleeper& sleep, std::mt19937_64& rng,
                     const std::function<void()>& before_try) {
  for (int retry = 0;; ++retry) {
    if (before_try) before_try();
    Attempt a = attempt();
    if (a.verdict != Verdict::kTransient || retry >= policy.retries) return a.verdict;
    sleep(BackoffDelay(policy, retry, a.retry_after_seconds, rng));
  }
}

}  // namespace vrixcli

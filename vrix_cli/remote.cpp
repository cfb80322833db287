#include "remote.h"

#include "json_value.h"
#include "printable.h"

namespace vrixcli {

Remote::Remote(const Settings& settings, const Account& account, Sleeper sleep)
    : options_(settings.client),
      account_(account),
      pacer_(settings.tps_limit, std::max(1.0, settings.tps_limit)),
      sleep_(std::move(sleep)),
      seeder_(std::random_device{}()) {
  policy_.retries = settings.retries;
}

std::unique_ptr<vrixsdk::VRIX> Remote::NewClient() const {
  return std::make_unique<vrixsdk::VRIX>(account_.access_id, account_.secret_key,
                                         account_.secret_id, options_);
}

std::mt19937_64 Remote::NewRng() {
  std::lock_guard<std::mutex> lock(seed_mu_);
  return std::mt19937_64(seeder_());
}

CallResult Remote::Call(vrixsdk::VRIX& client, const Operation& op) {
  std::mt19937_64 rng = NewRng();
  std::string reply;
  bool ok = false;
  RunWithRetry(
      policy_,
      [&] {
        reply.clear();
        ok = op(client, reply);
        return JudgeAttempt(ok, reply, client.LastTransfer());
      },
      sleep_, rng, [this] { pacer_.Acquire(); });
  CallResult result;
  result.ok = ok;
  ParseJson(reply, &result.reply);
  if (!ok) {
    result.error = DescribeFailure(reply, client.LastTransfer());
    const Json::Value& code = result.reply.isObject() ? result.reply["code"] : Json::Value();
    if (result.reply.isObject() && !result.reply.isMember("message") && code.isInt()) {
      result.service_code = code.asInt();
    }
  }
  return result;
}

std::string DescribeFailure(const std::string& reply, const vrixsdk::TransferStatus& transfer) {
  if (transfer.curl_code != 0) {
    return transfer.error.empty() ? "transfer failed (libcurl code " +
                                        std::to_string(transfer.curl_code) + ")"
                                  : Printable(transfer.error);
  }
  if (transfer.http_status != 0 && transfer.http_status != 200) {
    return "HTTP status " + std::to_string(transfer.http_status);
  }
  Json::Value value;
  if (!ParseJson(reply, &value) || !value.isObject()) return "the reply is not a JSON object";
  std::string code = value["code"].isInt() ? std::to_string(value["code"].asInt()) : "?";
  if (value.isMember("message")) {
    // The client's own reply: a refused request or an unusable transfer.
    std::string text = TextOfValue(value["message"]);
    if (!transfer.error.empty()) text += ": " + Printable(transfer.error);
    return text;
  }
  return "service code " + code + ": " + TextOfValue(value["msg"]);
}

}  // namespace vrixcli

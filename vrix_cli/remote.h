// The service as the commands see it: clients made from the run's settings,
// every operation retried by the run's policy and paced by its shared
// request pacer, and failures told in one line.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include <json/value.h>

#include "pacer.h"
#include "retry.h"
#include "settings.h"
#include "vrixsdk/VRIX.h"

namespace vrixcli {

// Codes of the storage service that the commands tell apart.
constexpr int kServiceNoSuchBucket = 20001;
constexpr int kServiceNotFound = 30001;

struct CallResult {
  bool ok = false;
  Json::Value reply;     // the parsed reply (null when it was not JSON)
  std::string error;     // on failure: the cause, one line, printable
  int service_code = 0;  // the service's non-zero "code" when it refused
};

// One try of an operation: fills `reply` and returns the client's verdict.
// It is called again for every retry, so it must build its request fields
// afresh each time (the client adds "time" and the other common fields to
// the map it is given).
using Operation = std::function<bool(vrixsdk::VRIX& client, std::string& reply)>;

class Remote {
 public:
  Remote(const Settings& settings, const Account& account, Sleeper sleep = RealSleep);

  // A client of its own for each thread.
  std::unique_ptr<vrixsdk::VRIX> NewClient() const;

  // Runs `op` on `client` with the retry policy. Safe from several threads,
  // each with its own client.
  CallResult Call(vrixsdk::VRIX& client, const Operation& op);

  const RetryPolicy& policy() const { return policy_; }
  TokenBucket& pacer() { return pacer_; }
  const vrixsdk::ClientOptions& client_options() const { return options_; }
  const Sleeper& sleeper() const { return sleep_; }
  // A generator for backoff jitter, seeded per caller.
  std::mt19937_64 NewRng();

 private:
  vrixsdk::ClientOptions options_;
  Account account_;
  RetryPolicy policy_;
  TokenBucket pacer_;
  Sleeper sleep_;
  std::mutex seed_mu_;
  std::mt19937_64 seeder_;
};

// The cause of a failed operation, from its reply and what the transport
// saw: the libcurl error, the HTTP status, or the service's code and msg.
// Never holds a request URL.
std::string DescribeFailure(const std::string& reply, const vrixsdk::TransferStatus& transfer);

}  // namespace vrixcli

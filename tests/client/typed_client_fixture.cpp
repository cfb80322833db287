#include "typed_client_fixture.h"

#include <atomic>
#include <sstream>

namespace clienttest {

void TryCounter::Prepare(vrixsdk::ClientOptions* options) {
  options->pacing.requests_per_second = 1e9;
  options->pacing.burst = 1;
  options->clock = clock_;
}

vrixsdk::Credentials CredentialsOf(const Account& account) {
  return vrixsdk::Credentials().WithAppId(account.id).WithSecretId(account.secret_id).WithSecretKey(
      account.key);
}

void TypedClientTest::SetUp() {
  EmulatorTest::SetUp();
  static std::atomic<int> made{0};
  bucket_ = "typed" + std::to_string(++made);
  Emu().AddBucket(bucket_, 1);
}

void TypedClientTest::TearDown() {
  Emu().ClearFaults();
  Emu().SetPageSize(100);
}

vrixsdk::ClientOptions TypedClientTest::Options(const Tune& tune) {
  vrixsdk::ClientOptions options;
  options.api_host = EmuHost();
  options.download_host = EmuHost();
  options.connect_timeout_seconds = 5;
  options.request_timeout_seconds = 30;
  options.stall_timeout_seconds = 10;
  options.retry.max_retries = 3;
  options.clock = clock_;
  if (tune) tune(options);
  return options;
}

std::unique_ptr<vrixsdk::Client> TypedClientTest::NewClient(const Tune& tune,
                                                            const Account& account) {
  auto client = std::make_unique<vrixsdk::Client>(CredentialsOf(account), Options(tune));
  EXPECT_TRUE(client->settings_status().ok()) << client->settings_status().ToString();
  return client;
}

void TypedClientTest::Script(const std::string& api, vrixemu::FaultKind kind, int count,
                             const std::function<void(vrixemu::Fault&)>& tune) {
  vrixemu::Fault fault;
  fault.api = api;
  fault.bucket = api == "/api/vrix_list_bucket" ? "" : bucket_;
  fault.kind = kind;
  fault.count = count;
  if (tune) tune(fault);
  Emu().AddFault(fault);
}

std::vector<std::string> TypedClientTest::LogOf(const std::string& api) const {
  std::vector<std::string> lines;
  for (const std::string& line : Emu().RequestLog()) {
    std::istringstream words(line);
    std::string method, path;
    words >> method >> path;
    if (path == api) lines.push_back(line);
  }
  return lines;
}

}  // namespace clienttest

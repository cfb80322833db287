#include "typed_client_fixture.h"

#include "vrix/client_impl.h"

#include <atomic>
#include <sstream>

namespace clienttest {

void PauseLog::Add(std::chrono::milliseconds pause) {
  std::lock_guard<std::mutex> lock(mu_);
  pauses_.push_back(pause);
}

std::vector<std::chrono::milliseconds> PauseLog::Pauses() const {
  std::lock_guard<std::mutex> lock(mu_);
  return pauses_;
}

void TryCounter::Prepare(vrixsdk::ClientOptions* options) {
  options->pacing.requests_per_second = 1e9;
  options->pacing.burst = 1;
}

TryCounter::TryCounter(vrixsdk::Client& client) {
  // Each reading moves the clock on by a second, so the bucket is always
  // full again and never waits.
  auto clock = std::make_shared<vrixsdk::TokenBucket::Clock::time_point>(
      vrixsdk::TokenBucket::Clock::now());
  std::shared_ptr<std::atomic<int>> readings = readings_;
  auto mu = std::make_shared<std::mutex>();
  vrixsdk::detail::ClientInternals::Policy(client).SetPacingClock(
      [clock, readings, mu] {
        std::lock_guard<std::mutex> lock(*mu);
        ++*readings;
        *clock += std::chrono::seconds(1);
        return *clock;
      },
      [](vrixsdk::TokenBucket::Clock::time_point) {});
  Reset();  // the bucket read the clock once when it was made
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
  std::shared_ptr<PauseLog> pauses = pauses_;
  options.sleep = [pauses](std::chrono::milliseconds pause) { pauses->Add(pause); };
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

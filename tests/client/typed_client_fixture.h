// The typed client (vrixsdk::Client) on the binary's emulator: each test gets
// a bucket of its own, and its clients record the pauses between tries
// instead of sleeping them, so retries cost no time.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulator.h"
#include "fake_request_clock.h"
#include "emulator_env.h"
#include "vrixsdk/client.h"

namespace clienttest {

// Counts the tries of every request a client sends: each try takes one token
// of the policy's bucket, and the bucket reads the clock once per token, so
// a clock that counts its readings counts the tries (less the one reading of
// the bucket when it is made, and one per pause between tries, which reads
// the clock before waiting). Its step of a second per reading keeps the
// bucket full: pacing never waits.
class TryCounter {
 public:
  // Paces `options` at a rate that never waits, on the counting clock.
  void Prepare(vrixsdk::ClientOptions* options);
  int tries() const {
    return static_cast<int>(clock_->readings() - 1 - static_cast<long>(clock_->Waits().size()));
  }

 private:
  std::shared_ptr<vrixtest::FakeRequestClock> clock_ =
      std::make_shared<vrixtest::FakeRequestClock>(std::chrono::seconds(1));
};

vrixsdk::Credentials CredentialsOf(const Account& account);

class TypedClientTest : public EmulatorTest {
 public:
  using Tune = std::function<void(vrixsdk::ClientOptions&)>;

  void SetUp() override;
  void TearDown() override;

  // Options of a client of the emulator (API and download host), with few
  // tries, a clock of its own whose waits only move it on (clock_), and
  // short time-outs; `tune` changes them further.
  vrixsdk::ClientOptions Options(const Tune& tune = nullptr);
  std::unique_ptr<vrixsdk::Client> NewClient(const Tune& tune = nullptr,
                                             const Account& account = kPlain);

  // Scripts a fault on `api` in this test's bucket.
  void Script(const std::string& api, vrixemu::FaultKind kind, int count = 1,
              const std::function<void(vrixemu::Fault&)>& tune = nullptr);
  // Log lines of the requests to `api` ("/api/vrix_..." or "download").
  std::vector<std::string> LogOf(const std::string& api) const;

  std::string bucket_;  // empty, made for this test
  std::shared_ptr<vrixtest::FakeRequestClock> clock_ = std::make_shared<vrixtest::FakeRequestClock>();
};

}  // namespace clienttest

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
#include "emulator_env.h"
#include "vrixsdk/client.h"

namespace clienttest {

// The pauses a client's policy asked for, from any thread.
class PauseLog {
 public:
  void Add(std::chrono::milliseconds pause);
  std::vector<std::chrono::milliseconds> Pauses() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::chrono::milliseconds> pauses_;
};

// Counts the tries of every request a client sends: each try takes one token
// of the policy's bucket, so a bucket with a clock that counts its readings
// counts the tries. Replaces the pacing of `options` (a rate so high that it
// never waits).
class TryCounter {
 public:
  static void Prepare(vrixsdk::ClientOptions* options);
  // Installs the counting clock on the client's policy; the count starts at 0.
  explicit TryCounter(vrixsdk::Client& client);
  int tries() const { return readings_->load(); }
  void Reset() { readings_->store(0); }

 private:
  std::shared_ptr<std::atomic<int>> readings_ = std::make_shared<std::atomic<int>>(0);
};

vrixsdk::Credentials CredentialsOf(const Account& account);

class TypedClientTest : public EmulatorTest {
 public:
  using Tune = std::function<void(vrixsdk::ClientOptions&)>;

  void SetUp() override;
  void TearDown() override;

  // Options of a client of the emulator (API and download host), with few
  // tries, recorded pauses and short time-outs; `tune` changes them further.
  vrixsdk::ClientOptions Options(const Tune& tune = nullptr);
  std::unique_ptr<vrixsdk::Client> NewClient(const Tune& tune = nullptr,
                                             const Account& account = kPlain);

  // Scripts a fault on `api` in this test's bucket.
  void Script(const std::string& api, vrixemu::FaultKind kind, int count = 1,
              const std::function<void(vrixemu::Fault&)>& tune = nullptr);
  // Log lines of the requests to `api` ("/api/vrix_..." or "download").
  std::vector<std::string> LogOf(const std::string& api) const;

  std::string bucket_;  // empty, made for this test
  std::shared_ptr<PauseLog> pauses_ = std::make_shared<PauseLog>();
};

}  // namespace clienttest

// A fixture that runs an in-process emulator on a free loopback port, with
// two accounts, and helpers to send signed requests with the test client.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <map>
#include <memory>
#include <string>

#include "emu_client.h"
#include "emulator.h"

namespace emutest {

// An account without and one with a secret id.
inline const emuclient::Account kAlice{"10001", "alice-secret-key", ""};
inline const emuclient::Account kBob{"20002", "bob-secret-key", "bob-secret-id"};

// Parses a reply body; a JSON null when it is not JSON.
inline Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value v;
  std::string error;
  if (!reader->parse(text.data(), text.data() + text.size(), &v, &error)) return Json::Value();
  return v;
}

class EmulatorTest : public ::testing::Test {
 protected:
  virtual vrixemu::Options MakeOptions() { return vrixemu::Options(); }
  virtual void Seed() {}

  void SetUp() override {
    vrixemu::Options options = MakeOptions();
    options.time_window_seconds = 0;  // the test client signs with a preset time
    emu_ = std::make_unique<vrixemu::Emulator>(options);
    emu_->AddAccount(kAlice.access_id, kAlice.secret_key, kAlice.secret_id);
    emu_->AddAccount(kBob.access_id, kBob.secret_key, kBob.secret_id);
    Seed();
    ASSERT_GT(emu_->Start(), 0);
  }
  void TearDown() override { emu_->Stop(); }

  std::string Url(const std::string& target) const {
    return "http://" + emu_->HostPort() + target;
  }

  // A signed API request; the reply must be status 200 with a JSON object.
  Json::Value Api(const std::string& api, const std::map<std::string, std::string>& fields,
                  const emuclient::Account& account = kAlice) {
    return Send("GET", emuclient::SignedTarget(api, fields, account), "");
  }
  Json::Value Post(const std::string& api, const std::map<std::string, std::string>& fields,
                   const std::string& body, const emuclient::Account& account = kAlice) {
    return Send("POST", emuclient::SignedTarget(api, fields, account), body);
  }
  Json::Value Send(const std::string& method, const std::string& target,
                   const std::string& body) {
    emuclient::HttpResult r = emuclient::Send(method, Url(target), body);
    EXPECT_EQ(r.status, 200) << r.error << " " << r.body;
    Json::Value v = ParseJson(r.body);
    EXPECT_TRUE(v.isObject()) << "not a JSON object: " << r.body;
    return v;
  }

  std::unique_ptr<vrixemu::Emulator> emu_;
};

}  // namespace emutest

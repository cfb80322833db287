// The emulator every test of a binary talks to: started once on a free
// loopback port before the first test and stopped after the last.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "vrixsdk/VRIX.h"
#include "emulator.h"

namespace clienttest {

// Accounts and buckets every binary's emulator holds.
struct Account {
  const char* id;
  const char* key;
  const char* secret_id;
};
// No secret id.
constexpr Account kPlain{"10001", "Pl41n-S3cr3t-K3y!", ""};
// With a secret id.
constexpr Account kWithSecretId{"10002", "An0ther+S3cr3t/K3y", "sid-77"};

constexpr const char kOpenBucket[] = "photos";    // acl 1: plain download URLs
constexpr const char kSignedBucket[] = "vault";   // acl 0: signed download URLs

vrixemu::Emulator& Emu();
// "127.0.0.1:PORT"
std::string EmuHost();

// Starts the emulator with the accounts and buckets above. Called from the
// binaries' global environments.
void StartEmulator();
void StopEmulator();

// Base of the tests: each starts with no fault pending and an empty request
// log, and makes its clients point at the emulator.
class EmulatorTest : public testing::Test {
 protected:
  void SetUp() override {
    Emu().ClearFaults();
    Emu().ClearLog();
  }
  static std::unique_ptr<vrixsdk::VRIX> Client(const Account& a) {
    auto client = std::make_unique<vrixsdk::VRIX>(a.id, a.key, a.secret_id);
    client->SetHost(EmuHost());
    return client;
  }
};

}  // namespace clienttest

/*
 * Holds the one emulator a test binary shares. StartEmulator builds it with both accounts and the
 * two buckets and starts it, and StopEmulator destroys it. Emu and EmuHost dereference it, so they
 * work only in between.
 */
#include "emulator_env.h"

#include <memory>

namespace clienttest {

namespace {
std::unique_ptr<vrixemu::Emulator>& Instance() {
  static std::unique_ptr<vrixemu::Emulator> emu;
  return emu;
}
}  // namespace

vrixemu::Emulator& Emu() { return *Instance(); }

std::string EmuHost() { return Instance()->HostPort(); }

void StartEmulator() {
  auto& emu = Instance();
  vrixemu::Options options;
  options.time_window_seconds = 0;  // tests send requests with preset times
  emu = std::make_unique<vrixemu::Emulator>(options);
  for (const Account& a : {kPlain, kWithSecretId})
    emu->AddAccount(a.id, a.key, a.secret_id);
  emu->AddBucket(kOpenBucket, 1);
  emu->AddBucket(kSignedBucket, 0);
  emu->Start();
}

void StopEmulator() { Instance().reset(); }

}  // namespace clienttest

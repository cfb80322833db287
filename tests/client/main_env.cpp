// Global set-up of the main client test binary: no VRIX_API_HOST (clients name
// the emulator with SetHost, the Host header keeps the build default), and
// download URLs point at the emulator.
#include <gtest/gtest.h>

#include <cstdlib>

#include "client_test_util.h"
#include "emulator_env.h"

namespace clienttest {
namespace {

class ClientEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    ClearProxyEnvironment();
    ::unsetenv("VRIX_API_HOST");
    ::unsetenv("VRIX_STALL_TIMEOUT");
    StartEmulator();
    // Read once per process, on first use: set before any client exists.
    ::setenv("VRIX_DOWNLOAD_HOST", EmuHost().c_str(), 1);
  }
  void TearDown() override { StopEmulator(); }
};

testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new ClientEnvironment);

}  // namespace
}  // namespace clienttest

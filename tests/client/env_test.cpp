// The client's settings from the environment, in a process of their own:
// VRIX_API_HOST names the emulator, VRIX_STALL_TIMEOUT is one second and
// VRIX_DOWNLOAD_HOST is unset. Each is read once per process, so they are
// set before the first client exists.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "vrixsdk/VRIX.h"
#include "client_test_util.h"
#include "emulator_env.h"
#include "vrix/http_comm.h"

namespace clienttest {
namespace {

using vrixsdk::VRIX;
using vrixsdk::VRIXParams;

class EnvSettingsEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    ClearProxyEnvironment();
    StartEmulator();
    ::setenv("VRIX_API_HOST", EmuHost().c_str(), 1);
    ::setenv("VRIX_STALL_TIMEOUT", "1", 1);
    ::unsetenv("VRIX_DOWNLOAD_HOST");
  }
  void TearDown() override { StopEmulator(); }
};

testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new EnvSettingsEnvironment);

using EnvTest = EmulatorTest;

TEST_F(EnvTest, SettingsComeFromTheEnvironment) {
  const vrixsdk::ClientOptions& options = vrixsdk::DefaultClientOptions();
  EXPECT_EQ(options.api_host, EmuHost());
  EXPECT_EQ(options.stall_timeout_seconds, 1);
  EXPECT_EQ(options.download_host, "");  // the build default
  // Read once: a later change of the variable has no effect.
  ::setenv("VRIX_API_HOST", "changed.example", 1);
  EXPECT_EQ(vrixsdk::DefaultClientOptions().api_host, EmuHost());
  ::setenv("VRIX_API_HOST", EmuHost().c_str(), 1);
}

TEST_F(EnvTest, ClientWithoutHostUsesTheVariableForUrlAndHostHeader) {
  VRIX client(kPlain.id, kPlain.key, kPlain.secret_id);
  EXPECT_EQ(client.host_, "");
  // A refused request settles nothing.
  VRIXParams refused = {{"path", "/"}};
  std::string response;
  EXPECT_FALSE(client.LISTFILE(response, refused));
  EXPECT_EQ(client.host_, "");
  EXPECT_TRUE(Emu().Requests().empty());

  VRIXParams param = {{"bucketId", kOpenBucket}, {"path", "/"}};
  ASSERT_TRUE(client.LISTFILE(response, param)) << response;
  EXPECT_EQ(client.host_, EmuHost());
  EXPECT_EQ(client.GetUrl().rfind("http://" + EmuHost() + "/api/vrix_list_file?", 0), 0u);

  // The host stays settled; "HOST" changes the header only.
  client.httpHeader_["HOST"] = "header-only.example";
  ASSERT_TRUE(client.LISTFILE(response, param)) << response;
  EXPECT_EQ(client.host_, EmuHost());

  const auto requests = Emu().Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].host, EmuHost());
  EXPECT_EQ(requests[1].host, "header-only.example");

  // A host set before the first request is kept.
  VRIX named(kPlain.id, kPlain.key, kPlain.secret_id);
  named.SetHost("127.0.0.1:" + std::to_string(Emu().port()));
  ASSERT_TRUE(named.LISTFILE(response, param)) << response;
  EXPECT_EQ(named.host_, "127.0.0.1:" + std::to_string(Emu().port()));
}

TEST_F(EnvTest, DownloadUrlsUseTheBuildDefaultHost) {
  VRIX client(kPlain.id, kPlain.key, kPlain.secret_id);
  VRIXParams param = {{"bucketId", kOpenBucket}, {"path", "a.txt"}};
  std::string response;
  ASSERT_TRUE(client.GETDownLoadUrl(response, param)) << response;
  EXPECT_EQ(response.rfind(std::string("http://") + BUILD_DEFAULT_DOWNLOAD_HOST + "/10001/" +
                               kOpenBucket + "/a.txt?res_content_disposition=attachement;&time=",
                           0),
            0u)
      << response;
}

TEST_F(EnvTest, StalledRepliesAreAbortedByTheGuard) {
  using Clock = std::chrono::steady_clock;
  vrixemu::Fault stall;
  stall.kind = vrixemu::FaultKind::kStall;
  stall.stall_ms = 20000;  // far longer than the guard
  stall.count = 2;
  Emu().AddFault(stall);

  VRIX client(kPlain.id, kPlain.key, kPlain.secret_id);
  VRIXParams param = {{"bucketId", kOpenBucket}, {"path", "/"}};
  std::string response;
  auto start = Clock::now();
  EXPECT_FALSE(client.LISTFILE(response, param));
  auto took = Clock::now() - start;
  EXPECT_EQ(response, LocalReply(-28997, "http server error"));
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_NE(client.GetErrMsg().find("| ret:0"), std::string::npos) << client.GetErrMsg();

  VRIXParams upload = {{"bucketId", kOpenBucket}, {"path", "/stall.bin"}, {"vrixFile", "v"}};
  start = Clock::now();
  EXPECT_FALSE(client.UPLOADCONTENT(response, upload, "body"));
  took = Clock::now() - start;
  EXPECT_EQ(response, LocalReply(-28997, "http server error"));
  EXPECT_LT(took, std::chrono::seconds(10));

  // The same client goes on working once the server answers again.
  param = {{"bucketId", kOpenBucket}, {"path", "/"}};
  EXPECT_TRUE(client.LISTFILE(response, param)) << response;
}

}  // namespace
}  // namespace clienttest

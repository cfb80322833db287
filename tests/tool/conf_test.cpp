// The command line and the configuration file: every way the run cannot
// start, with its exact output. No request is ever sent in these cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_env.h"

namespace {

using vrixtest::ProcessResult;
using vrixtest::RunProcess;
using vrixtest::TempDir;

TEST(ToolStart, UsageNamesTheProgramAsInvoked) {
  for (const char* binary : {VRIX_FILE_NUM_BIN, VRIX_DOWNLOAD_URLS_BIN}) {
    SCOPED_TRACE(binary);
    ProcessResult r = RunProcess({binary});
    EXPECT_EQ(1, r.exit_status);
    const std::string tail = std::string(binary) == VRIX_FILE_NUM_BIN
                                 ? " conf_path\n"
                                 : " conf_path [start_dir]\n";
    EXPECT_EQ(std::string("usage : ") + binary + tail, r.out);
    EXPECT_EQ("", r.err);
  }
}

TEST(ToolStart, ConfigurationFailures) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file at all
    std::string why;      // the exception text after "Read Conf Error:"
  } cases[] = {
      {"missing file", nullptr, "load ini file error:{path}"},
      {"section line without closing bracket", "[SrcStorageInfo\n", "load ini file error:{path}"},
      {"no section", "SrcStorageAppId=1\n", "empty sec:SrcStorageInfo item:SrcStorageAppId"},
      {"first missing key in reading order",
       "[SrcStorageInfo]\nSrcStorageAppId=1\nSrcStorageSecretKey=3\n",
       "empty sec:SrcStorageInfo item:SrcStorageAccessKey"},
      {"empty value like a missing key",
       "[SrcStorageInfo]\nSrcStorageAppId=1\nSrcStorageAccessKey=2\n"
       "SrcStorageSecretKey=3\nSrcStorageBucket=\n",
       "empty sec:SrcStorageInfo item:SrcStorageBucket"},
      {"secret key missing",
       "[SrcStorageInfo]\nSrcStorageAppId=1\nSrcStorageAccessKey=2\nSrcStorageBucket=4\n",
       "empty sec:SrcStorageInfo item:SrcStorageSecretKey"},
      {"keys in another section", "[Other]\nSrcStorageAppId=1\n",
       "empty sec:SrcStorageInfo item:SrcStorageAppId"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string path = dir.path() + "/conf.ini";
    if (c.content != nullptr) dir.WriteFile("conf.ini", c.content);
    std::string why = c.why;
    auto at = why.find("{path}");
    if (at != std::string::npos) why.replace(at, 6, path);
    // Arguments after the first are ignored.
    ProcessResult r = vrixtest::RunTool(VRIX_FILE_NUM_BIN, {path, "extra", "args"});
    EXPECT_EQ(1, r.exit_status);
    EXPECT_EQ("Read Conf Error:" + why + "\nload conf[" + path + "] failed.\n", r.out);
    EXPECT_EQ("", r.err);
  }
}

TEST(ToolStart, EmptyPathIsAnUnreadableFile) {
  ProcessResult r = vrixtest::RunTool(VRIX_FILE_NUM_BIN, {""});
  EXPECT_EQ(1, r.exit_status);
  EXPECT_EQ("Read Conf Error:load ini file error:\nload conf[] failed.\n", r.out);
  EXPECT_EQ("", r.err);
}

TEST(ToolStart, NothingIsSentBeforeTheConfigurationIsComplete) {
  auto& emu = vrixtest::SharedEmulator();
  const auto before = emu.RequestCount();
  TempDir dir;
  std::string path = dir.WriteFile("conf.ini", "[SrcStorageInfo]\nSrcStorageAppId=1\n");
  ProcessResult r = vrixtest::RunTool(VRIX_FILE_NUM_BIN, {path});
  EXPECT_EQ(1, r.exit_status);
  EXPECT_EQ(before, emu.RequestCount());
}

}  // namespace

// Transport settings from the environment are read once, before anything is
// sent: an unusable one ends the run with one line naming it, whichever tool.
namespace {

TEST(ToolStart, UnusableTransportSettingsAreRefusedBeforeAnyRequest) {
  auto& emu = vrixtest::SharedEmulator();
  emu.AddBucket("settings-refused");
  emu.PutFile("settings-refused", "/f", "x");
  struct Case {
    const char* variable;
    const char* value;
    std::string line;
  } cases[] = {
      {"VRIX_STALL_TIMEOUT", "abc",
       "VRIX_STALL_TIMEOUT must be a whole number of seconds from 1 to 31622400, not [abc]"},
      {"VRIX_STALL_TIMEOUT", "0",
       "VRIX_STALL_TIMEOUT must be a whole number of seconds from 1 to 31622400, not [0]"},
      {"VRIX_STALL_TIMEOUT", "-1",
       "VRIX_STALL_TIMEOUT must be a whole number of seconds from 1 to 31622400, not [-1]"},
      {"VRIX_REQUEST_TIMEOUT", "1.5",
       "VRIX_REQUEST_TIMEOUT must be a whole number of seconds from 1 to 31622400, not [1.5]"},
      {"VRIX_MAX_REPLY_BYTES", "32M",
       "VRIX_MAX_REPLY_BYTES must be a whole number of bytes from 1 to 4294967296, not [32M]"},
      {"VRIX_API_HOST", "127.0.0.1:1/evil?x=",
       "VRIX_API_HOST must be [http:// or https://]host[:port], not [127.0.0.1:1/evil?x=]: "
       "the port is not a number from 1 to 65535"},
      {"VRIX_API_HOST", "host#f",
       "VRIX_API_HOST must be [http:// or https://]host[:port], not [host#f]: "
       "the host is not a host name or IPv4 address"},
      {"VRIX_API_HOST", "user@127.0.0.1",
       "VRIX_API_HOST must be [http:// or https://]host[:port], not [user@127.0.0.1]: "
       "the host is not a host name or IPv4 address"},
      {"VRIX_API_HOST", "ftp://127.0.0.1",
       "VRIX_API_HOST must be [http:// or https://]host[:port], not [ftp://127.0.0.1]: "
       "the scheme is neither http nor https"},
      {"VRIX_DOWNLOAD_HOST", "dl host",
       "VRIX_DOWNLOAD_HOST must be [http:// or https://]host[:port], not [dl host]: "
       "the host is not a host name or IPv4 address"},
      {"VRIX_API_HOST", "a\nfiles num : 9",
       "VRIX_API_HOST must be [http:// or https://]host[:port], not [a\\x0afiles num : 9]: "
       "the host is not a host name or IPv4 address"},
  };
  for (const char* binary : {VRIX_FILE_NUM_BIN, VRIX_DOWNLOAD_URLS_BIN}) {
    SCOPED_TRACE(binary);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
      TempDir dir;
      vrixtest::ProcessOptions options;
      options.env[c.variable] = c.value;
      const auto before = emu.RequestCount();
      ProcessResult r =
          vrixtest::RunTool(binary, {vrixtest::WriteToolConfig(dir, "settings-refused")}, options);
      EXPECT_EQ(1, r.exit_status);
      EXPECT_EQ(c.line + "\n", r.out);
      EXPECT_EQ("", r.err);
      EXPECT_EQ(before, emu.RequestCount());
    }
  }
}

}  // namespace

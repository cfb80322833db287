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

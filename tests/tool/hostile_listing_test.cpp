// Listings no walk may follow: entry names that cannot stand in a path and
// markers that come back. Each ends its directory with one error line naming
// it, in both tools, sequential and parallel; names with control bytes are
// walked and printed escaped, so no output line can be forged.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tool_env.h"

namespace {

using vrixtest::ProcessOptions;
using vrixtest::ProcessResult;
using vrixtest::ReplyWith;
using vrixtest::SharedEmulator;

std::string NewBucket() {
  static int serial = 0;
  std::string name = "hostile-" + std::to_string(++serial);
  SharedEmulator().AddBucket(name, 1);
  return name;
}

ProcessResult RunToolOn(const char* binary, const std::string& bucket, const char* jobs) {
  ProcessOptions options;
  options.env["VRIX_JOBS"] = jobs;
  vrixtest::TempDir dir;
  return vrixtest::RunTool(binary, {vrixtest::WriteToolConfig(dir, bucket)}, options);
}

std::string Page(const std::string& entries) {
  return "{\"code\":0,\"msg\":\"ok\",\"data\":{\"files\":[" + entries + "]}}";
}

TEST(HostileListing, UnusableNamesAndCyclesFailTheirDirectory) {
  struct Case {
    const char* name;
    const char* dir;  // the directory whose first page is scripted
    std::string page;
    std::string count_out;  // get_vrix_file_num's whole output
    std::string urls_out;   // get_vrix_download_urls' whole output
  } cases[] = {
      {"parent name", "/", Page("{\"name\":\"..\",\"type\":2}"),
       "error: listing of dir[/] holds an entry named [..]\nget files num failed.\n",
       "error: listing of dir[/] holds an entry named [..]\nget download urls failed.\n"},
      {"dot", "/", Page("{\"name\":\"a\",\"type\":1},{\"name\":\".\",\"type\":2}"),
       "error: listing of dir[/] holds an entry named [.]\nget files num failed.\n",
       "error: listing of dir[/] holds an entry named [.]\nget download urls failed.\n"},
      {"empty directory name", "/", Page("{\"name\":\"\",\"type\":2},{\"name\":\"z\",\"type\":1}"),
       "error: listing of dir[/] holds an entry named []\nget files num failed.\n",
       "error: listing of dir[/] holds an entry named []\nget download urls failed.\n"},
      {"slash", "/", Page("{\"name\":\"a/b\",\"type\":1}"),
       "error: listing of dir[/] holds an entry named [a/b]\nget files num failed.\n",
       "error: listing of dir[/] holds an entry named [a/b]\nget download urls failed.\n"},
      {"NUL", "/", Page("{\"name\":\"a\\u0000b\",\"type\":1}"),
       "error: listing of dir[/] holds an entry named [a\\x00b]\nget files num failed.\n",
       "error: listing of dir[/] holds an entry named [a\\x00b]\nget download urls failed.\n"},
      {"parent name one level down", "/d", Page("{\"name\":\"..\",\"type\":2}"),
       "error: listing of dir[/d/] holds an entry named [..]\ndownload dir[/d/] fail\nget files num failed.\n",
       "error: listing of dir[//d] holds an entry named [..]\nget download urls failed.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* jobs : {"1", "8"}) {
      SCOPED_TRACE(std::string("VRIX_JOBS=") + jobs);
      for (const char* binary : {VRIX_FILE_NUM_BIN, VRIX_DOWNLOAD_URLS_BIN}) {
        SCOPED_TRACE(binary);
        auto& emu = SharedEmulator();
        const std::string b = NewBucket();
        emu.PutFile(b, "/d/f", "f");
        emu.AddFault(ReplyWith(b, c.dir, std::string(), c.page));
        ProcessResult r = RunToolOn(binary, b, jobs);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(1, r.exit_status);
        EXPECT_EQ(binary == std::string(VRIX_FILE_NUM_BIN) ? c.count_out : c.urls_out, r.out);
        EXPECT_EQ("", r.err);
        EXPECT_TRUE(emu.PendingFaults().empty());
      }
    }
  }
}

TEST(HostileListing, MarkerThatComesBackEndsTheWalk) {
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(std::string("VRIX_JOBS=") + jobs);
    for (const char* binary : {VRIX_FILE_NUM_BIN, VRIX_DOWNLOAD_URLS_BIN}) {
      SCOPED_TRACE(binary);
      auto& emu = SharedEmulator();
      const std::string b = NewBucket();
      // a b | c | b: the third page sends the walk back to marker "b".
      emu.AddFault(ReplyWith(b, "/", std::string(), Page("{\"name\":\"a\",\"type\":1},{\"name\":\"b\",\"type\":1}")));
      emu.AddFault(ReplyWith(b, "/", std::string("b"), Page("{\"name\":\"c\",\"type\":1}")));
      emu.AddFault(ReplyWith(b, "/", std::string("c"), Page("{\"name\":\"b\",\"type\":1}")));
      ProcessResult r = RunToolOn(binary, b, jobs);
      EXPECT_EQ(1, r.exit_status);
      const std::string line = "error: listing of dir[/] comes back to marker[b]\n";
      if (binary == std::string(VRIX_FILE_NUM_BIN)) {
        EXPECT_EQ(line + "get files num failed.\n", r.out);
      } else {
        // The URLs of a, b, c, b, then the line.
        ASSERT_GE(r.out.size(), line.size());
        EXPECT_EQ(line + "get download urls failed.\n",
                  r.out.substr(r.out.find("error: listing")));
        EXPECT_EQ(6, std::count(r.out.begin(), r.out.end(), '\n'));
      }
      EXPECT_TRUE(emu.PendingFaults().empty());
      EXPECT_EQ((std::vector<std::string>{"/|-", "/|b", "/|c"}), vrixtest::ListingRequests(b));
    }
  }
}

TEST(HostileListing, ControlBytesInNamesPrintEscaped) {
  auto& emu = SharedEmulator();
  const std::string b = NewBucket();
  // A directory whose name would forge a result line if printed raw.
  emu.PutFile(b, "/x\nfiles num : 999\x7f/f", "f");
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(std::string("VRIX_JOBS=") + jobs);
    ProcessResult r = RunToolOn(VRIX_FILE_NUM_BIN, b, jobs);
    EXPECT_EQ(0, r.exit_status);
    EXPECT_EQ("download dir[/x\\x0afiles num : 999\\x7f/] success\nfiles num : 1\n", r.out);
    ProcessResult urls = RunToolOn(VRIX_DOWNLOAD_URLS_BIN, b, jobs);
    EXPECT_EQ(0, urls.exit_status);
    // One line, the file's URL, with no raw control byte in it.
    ASSERT_FALSE(urls.out.empty());
    EXPECT_EQ(1, std::count(urls.out.begin(), urls.out.end(), '\n'));
    EXPECT_EQ('\n', urls.out.back());
    EXPECT_EQ(urls.out.end() - 1, std::find_if(urls.out.begin(), urls.out.end(), [](char ch) {
                return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f;
              }));
  }
}

}  // namespace

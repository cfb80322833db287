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
      {"dot", "/", Page("{\"name\":\"-\",\"type\":1},{\"name\":\".\",\"type\":2}"),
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

// Pages a service that lists each directory in byte order of names never
// gives: a repeated name within a page or across pages, a page in reverse
// order, a page that starts before its marker. Each try of the lying page is
// refused; the service lies every time, so the directory fails with a line
// that names it and the two names out of order, and nothing is counted twice.
TEST(HostileListing, NamesOutOfByteOrderFailTheirDirectory) {
  const std::string ab = Page("{\"name\":\"a\",\"type\":1},{\"name\":\"b\",\"type\":1}");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> pages;  // marker, body, of "/"
    const char* marker;  // of the lying page
    const char* names;   // the two names out of order, as printed
  } cases[] = {
      {"a name twice on one page", {{"", Page("{\"name\":\"a\",\"type\":1},{\"name\":\"a\",\"type\":1}")}},
       "", "\"a\" comes after \"a\""},
      {"a name again on the next page", {{"", ab}, {"b", Page("{\"name\":\"b\",\"type\":1},{\"name\":\"c\",\"type\":1}")}},
       "b", "\"b\" comes after \"b\", the marker it was asked after"},
      {"a page in reverse order", {{"", ab}, {"b", Page("{\"name\":\"d\",\"type\":1},{\"name\":\"c\",\"type\":1}")}},
       "b", "\"c\" comes after \"d\""},
      {"a page before its marker", {{"", ab}, {"b", Page("{\"name\":\"a\",\"type\":1},{\"name\":\"c\",\"type\":1}")}},
       "b", "\"a\" comes after \"b\", the marker it was asked after"},
      {"a directory before its marker",
       {{"", ab}, {"b", Page("{\"name\":\"B\",\"type\":2},{\"name\":\"c\",\"type\":1}")}},
       "b", "\"B\" comes after \"b\", the marker it was asked after"},
      // Unsigned bytes: 0xC3 sorts after "z", not before "a".
      {"bytes compared as signed",
       {{"", Page("{\"name\":\"\\u00e9\",\"type\":1},{\"name\":\"z\",\"type\":1}")}},
       "", "\"z\" comes after \"\u00e9\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* jobs : {"1", "8"}) {
      SCOPED_TRACE(std::string("VRIX_JOBS=") + jobs);
      for (const char* binary : {VRIX_FILE_NUM_BIN, VRIX_DOWNLOAD_URLS_BIN}) {
        SCOPED_TRACE(binary);
        auto& emu = SharedEmulator();
        const std::string b = NewBucket();
        for (const auto& [marker, body] : c.pages) emu.AddFault(ReplyWith(b, "/", marker, body, 1000));
        ProcessResult r = RunToolOn(binary, b, jobs);
        emu.ClearFaults();
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(1, r.exit_status);
        const std::string line = std::string("error: code[0], msg[the listing of / is out of byte order: ") +
                                 c.names + "]\n";
        const bool count = binary == std::string(VRIX_FILE_NUM_BIN);
        const std::string last = count ? "get files num failed.\n" : "get download urls failed.\n";
        const std::size_t at = r.out.find("error: ");
        ASSERT_NE(std::string::npos, at) << r.out;
        EXPECT_EQ(line + last, r.out.substr(at));
        if (count) {
          EXPECT_EQ(0u, at) << r.out;
        }
        EXPECT_EQ("", r.err);
        // The lying page was asked for on every try the tools give a page.
        const std::vector<std::string> requests = vrixtest::ListingRequests(b);
        const std::string lying = std::string("/|") + (*c.marker ? c.marker : "-");
        EXPECT_EQ(3, std::count(requests.begin(), requests.end(), lying));
      }
    }
  }
}

// A service that sends the walk back to a marker it passed is out of byte
// order; when it tells the truth on the next try the walk goes on.
TEST(HostileListing, APageOutOfOrderOnceIsTriedAgain) {
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(std::string("VRIX_JOBS=") + jobs);
    auto& emu = SharedEmulator();
    const std::string b = NewBucket();
    for (const char* name : {"/a", "/b", "/c"}) emu.PutFile(b, name, "x");
    // a b | c | b: the third page, once, sends the walk back to "b".
    emu.AddFault(ReplyWith(b, "/", std::string("c"), Page("{\"name\":\"b\",\"type\":1}")));
    ProcessResult r = RunToolOn(VRIX_FILE_NUM_BIN, b, jobs);
    EXPECT_EQ(0, r.exit_status);
    EXPECT_EQ("files num : 3\n", r.out);
    EXPECT_TRUE(emu.PendingFaults().empty());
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

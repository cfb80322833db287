// get_vrix_file_num end to end: the whole standard output and the exit
// status of the built tool, run against the emulator.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "vrixsdk/VRIX.h"
#include "tool_env.h"
#include "vrix_tool.h"

namespace {

using vrixtest::CountBucket;
using vrixtest::ListingRequests;
using vrixtest::ProcessResult;
using vrixtest::ReplyWith;
using vrixtest::SharedEmulator;

// Each test works on a bucket of its own.
std::string NewBucket(int acl = 1) {
  static int serial = 0;
  std::string name = "count-" + std::to_string(++serial);
  SharedEmulator().AddBucket(name, acl);
  return name;
}

void ExpectRun(const ProcessResult& r, int status, const std::string& out) {
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(status, r.exit_status);
  EXPECT_EQ(out, r.out);
  EXPECT_EQ("", r.err);
}

const std::string kHttpError = "false : {\"code\":-28997,\"message\":\"http server error\"}\n";
const std::string kJsonError = "false : {\"code\":-28997,\"message\":\"json decode error\"}\n";

// Each test gets a fresh bucket, so the listing requests logged for it belong to this run alone.
TEST(CountWalk, EmptyBucket) {
  std::string b = NewBucket();
  ExpectRun(CountBucket(b), 0, "files num : 0\n");
  // Each listing request is logged as the directory, a bar, then the marker, with "-" for none. An
  // empty bucket costs exactly one request, for the root, and no success line.
  EXPECT_EQ((std::vector<std::string>{"/|-"}), ListingRequests(b));
}

TEST(CountWalk, FileAtRootAndDirectoryWithFile) {
  auto& emu = SharedEmulator();
  std::string b = NewBucket();
  emu.PutFile(b, "/x", "1");
  emu.PutFile(b, "/d/y", "2");
  // A directory's success line is printed once its walk ends. The result line counts only files,
  // so /x and /d/y give 2, not 3.
  ExpectRun(CountBucket(b), 0, "download dir[/d/] success\nfiles num : 2\n");
}

TEST(CountWalk, DirectoryOverSeveralPagesFollowsMarkers) {
  auto& emu = SharedEmulator();
  std::string b = NewBucket();
  // Seven files: pages of three give a, b, c | d, e, f | g, then no "files".
  for (const char* n : {"a", "b", "c", "d", "e", "f", "g"}) emu.PutFile(b, std::string("/dir/") + n, n);
  ExpectRun(CountBucket(b), 0, "download dir[/dir/] success\nfiles num : 7\n");
  // The first root page leads into /dir/. Its pages are then asked after c, f and g, the last name
  // of each earlier page. The page after g has no files, which ends /dir/. Only then is the root's
  // next page asked after the marker dir.
  EXPECT_EQ((std::vector<std::string>{"/|-", "/dir/|-", "/dir/|c", "/dir/|f", "/dir/|g", "/|dir"}),
            ListingRequests(b));
}

TEST(CountWalk, DirectoryLastOnPageIsWalkedBeforeTheNextPage) {
  auto& emu = SharedEmulator();
  std::string b = NewBucket();
  emu.PutFile(b, "/a", "");
  emu.PutFile(b, "/b", "");
  emu.PutFile(b, "/c/inner", "");
  emu.PutFile(b, "/d", "");
  ExpectRun(CountBucket(b), 0, "download dir[/c/] success\nfiles num : 4\n");
  // The first root page holds a, b and c. Because c is a directory and the last entry on that
  // page, /c/ is walked in full before the root's second page is asked after marker c, and that
  // page yields d.
  EXPECT_EQ((std::vector<std::string>{"/|-", "/c/|-", "/c/|inner", "/|c", "/|d"}), ListingRequests(b));
}

TEST(CountWalk, SuccessLinesInPostOrder) {
  auto& emu = SharedEmulator();
  std::string b = NewBucket();
  emu.PutFile(b, "/a/b/f", "");
  emu.PutFile(b, "/a/g", "");
  emu.MakeDir(b, "/z");
  // Output is in post-order: /a/b/ finishes before /a/. The empty /z still gets a success line but
  // adds nothing to the count.
  ExpectRun(CountBucket(b), 0,
            "download dir[/a/b/] success\ndownload dir[/a/] success\n"
            "download dir[/z/] success\nfiles num : 2\n");
}

TEST(CountWalk, EntriesOfOtherTypesAreDirectories) {
  auto& emu = SharedEmulator();
  std::string b = NewBucket();
  emu.MakeDir(b, "/notype");
  emu.MakeDir(b, "/seven");
  emu.PutFile(b, "/notype/f", "");
  // This scripted root page stands in for the real listing. The entry with no type and the one
  // with type 7 are walked as directories. Only zfile, with type 1, counts as a file; with
  // /notype/f that makes 2.
  emu.AddFault(ReplyWith(b, "/", std::string(),
                         "{\"code\":0,\"data\":{\"files\":[{\"name\":\"notype\"},"
                         "{\"name\":\"seven\",\"type\":7},{\"name\":\"zfile\",\"type\":1}]}}"));
  // The root page asked after zfile carries only a zero code, which ends the root listing.
  emu.AddFault(ReplyWith(b, "/", std::string("zfile"), "{\"code\":0}"));
  ExpectRun(CountBucket(b), 0,
            "download dir[/notype/] success\ndownload dir[/seven/] success\nfiles num : 2\n");
  EXPECT_TRUE(emu.PendingFaults().empty());
}

TEST(CountWalk, PageFailingTwiceThenSucceeding) {
  auto& emu = SharedEmulator();
  std::string b = NewBucket();
  emu.PutFile(b, "/d/f", "");
  // The busy body keeps its own line break, because each failed try is printed as "false : "
  // followed by the raw body.
  const std::string busy = "{\"code\":7,\"msg\":\"busy\"}\n";
  // Two failing tries of /d stay within the three tries a page gets. The third try succeeds and
  // the run exits 0.
  emu.AddFault(ReplyWith(b, "/d", std::nullopt, busy, 2));
  ExpectRun(CountBucket(b), 0,
            "false : " + busy + "false : " + busy + "download dir[/d/] success\nfiles num : 1\n");
  EXPECT_TRUE(emu.PendingFaults().empty());
}

TEST(CountWalk, FailureThreeLevelsDownUnwinds) {
  auto& emu = SharedEmulator();
  std::string b = NewBucket();
  emu.PutFile(b, "/a/b/c/f", "");
  emu.PutFile(b, "/a/later", "");
  emu.PutFile(b, "/z/f", "");
  // No line end after the reply: "false : " adds none of its own.
  const std::string busy = "{\"code\":7,\"msg\":\"busy\"}";
  // Three busy replies use up every try for /a/b/c. The error line then shows the code and msg of
  // the reply. Each enclosing directory reports fail from the inside out, and the run exits 1.
  emu.AddFault(ReplyWith(b, "/a/b/c", std::nullopt, busy, 3));
  ExpectRun(CountBucket(b), 1,
            "false : " + busy + "false : " + busy + "false : " + busy +
                "error: code[7], msg[busy]\n"
                "download dir[/a/b/c/] fail\ndownload dir[/a/b/] fail\ndownload dir[/a/] fail\n"
                "get files num failed.\n");
  // Nothing after the failure was visited.
  for (const auto& request : ListingRequests(b)) EXPECT_EQ(std::string::npos, request.find("/z/"));
}

TEST(CountWalk, TransportAndDecodeFailuresOnAllTries) {
  // Each case gives one way a listing try can fail and the line the client prints for that try.
  // That line is expected once for each of the three tries.
  struct Case {
    const char* name;
    vrixemu::FaultKind kind;
    int status;
    std::string body;
    std::string each_try;
  } cases[] = {
      {"status 500", vrixemu::FaultKind::kStatus, 500, "{\"code\":0}", kHttpError},
      {"status 204", vrixemu::FaultKind::kStatus, 204, "", kHttpError},
      {"not JSON", vrixemu::FaultKind::kStatus, 200, "<html>oops</html>", kJsonError},
      {"empty body", vrixemu::FaultKind::kStatus, 200, "", kJsonError},
      {"dropped connection", vrixemu::FaultKind::kDrop, 0, "", kHttpError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& emu = SharedEmulator();
    std::string b = NewBucket();
    emu.PutFile(b, "/f", "");
    vrixemu::Fault fault = ReplyWith(b, "/", std::nullopt, c.body, 3);
    // ReplyWith only scripts a body. Kind and status are overwritten per case, which turns the
    // reply into a bare status, an unusable body or a dropped connection.
    fault.kind = c.kind;
    fault.status = c.status;
    emu.AddFault(fault);
    // After three failed tries the error line shows code -28997 with an empty msg.
    ExpectRun(CountBucket(b), 1,
              c.each_try + c.each_try + c.each_try +
                  "error: code[-28997], msg[]\nget files num failed.\n");
    EXPECT_TRUE(emu.PendingFaults().empty());
  }
}

// A port on loopback that nobody listens on.
int ClosedPort() {
  // The socket is bound to port 0 from the zeroed addr, so the kernel picks a free loopback port.
  // getsockname reads that port back before the socket is closed, which leaves nothing listening
  // on it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST(CountWalk, DeadOrStalledServiceFailsCleanly) {
  const std::string three_failures = kHttpError + kHttpError + kHttpError +
                                     "error: code[-28997], msg[]\nget files num failed.\n";
  {
    SCOPED_TRACE("nobody listening");
    vrixtest::TempDir dir;
    vrixtest::ProcessOptions options;
    // VRIX_API_HOST points the tool at the closed port, so every try fails to connect and prints
    // the HTTP error line.
    options.env["VRIX_API_HOST"] = "127.0.0.1:" + std::to_string(ClosedPort());
    ProcessResult r = vrixtest::RunProcess({VRIX_FILE_NUM_BIN, vrixtest::WriteToolConfig(dir, "any")}, options);
    ExpectRun(r, 1, three_failures);
  }
  {
    SCOPED_TRACE("replies that stall");
    auto& emu = SharedEmulator();
    std::string b = NewBucket();
    vrixemu::Fault stall = ReplyWith(b, "/", std::nullopt, "", 3);
    stall.kind = vrixemu::FaultKind::kStall;
    // Each of the three stalls holds for 60000 ms, which outlasts the 30-second process limit. The
    // run can therefore pass only if the tool gives up each try by itself under
    // VRIX_STALL_TIMEOUT.
    stall.stall_ms = 60 * 1000;
    emu.AddFault(stall);
    vrixtest::ProcessOptions options;
    options.env["VRIX_STALL_TIMEOUT"] = "1";
    options.timeout_seconds = 30;
    ExpectRun(CountBucket(b, options), 1, three_failures);
    EXPECT_TRUE(emu.PendingFaults().empty());
  }
}

TEST(CountWalk, NamesNeedingEncoding) {
  auto& emu = SharedEmulator();
  std::string b = NewBucket();
  // The names hold a blank, &, =, +, % and multibyte UTF-8. Each becomes a directory holding one
  // file named after it.
  const std::vector<std::string> names = {"with blank", "a&b=c", "1+1", "100%", "caf\xc3\xa9",
                                          "\xe6\x97\xa5\xe6\x9c\xac"};
  std::string expected;
  for (const auto& n : names) emu.PutFile(b, "/" + n + "/file " + n, n);
  // Listing order is byte order of the names.
  std::vector<std::string> sorted = names;
  // std::string compares through char_traits<char>, which orders bytes as unsigned. The UTF-8
  // names therefore sort after the ASCII ones, as in the listing.
  std::sort(sorted.begin(), sorted.end());
  for (const auto& n : sorted) expected += "download dir[/" + n + "/] success\n";
  ExpectRun(CountBucket(b), 0, expected + "files num : 6\n");
}

TEST(CountWalk, RepliesThatCannotBePagedOn) {
  struct Case {
    const char* name;
    std::string first_page;
    std::optional<std::string> second_marker;
    std::string second_page;
    int status;
    std::string out;
  };
  // In byte order an empty name can only come first, with no marker.
  const std::string empty_name = "{\"code\":0,\"data\":{\"files\":[{\"name\":\"\",\"type\":1}]}}";
  const std::string m_only = "{\"code\":0,\"data\":{\"files\":[{\"name\":\"m\",\"type\":1}]}}";
  Case cases[] = {
      {"files present but empty", "{\"code\":0,\"data\":{\"files\":[]}}", std::nullopt, "", 0,
       "files num : 0\n"},
      {"reply with only a zero code", "{\"code\":0}", std::nullopt, "", 0, "files num : 0\n"},
      {"last entry with an empty name", empty_name, std::nullopt, "", 1,
       "error: listing of dir[/] does not advance past marker[]\nget files num failed.\n"},
      // Out of byte order on every try: the page is no page.
      {"next marker equal to the one sent", m_only, std::string("m"), m_only, 1,
       "error: code[0], msg[the listing of / is out of byte order: \"m\" comes after \"m\", the "
       "marker it was asked after]\nget files num failed.\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& emu = SharedEmulator();
    std::string b = NewBucket();
    emu.AddFault(ReplyWith(b, "/", std::string(), c.first_page));
    // Only the case that repeats m scripts a second page. Its three copies cover every try that
    // page gets.
    if (c.second_marker) emu.AddFault(ReplyWith(b, "/", c.second_marker, c.second_page, 3));
    ExpectRun(CountBucket(b), c.status, c.out);
    EXPECT_TRUE(emu.PendingFaults().empty());
  }
}

TEST(CountWalk, RepliesOfAnotherShapeAreFailedTries) {
  const std::string malformed = "false : {\"code\":-28997,\"message\":\"malformed reply\"}\n";
  // The client rejects the first two shapes itself and prints "malformed reply" for each try. It
  // passes the others through, and the tool refuses them without a per-try line. After three tries
  // the error line carries the reply's code, plus its msg when msg is text. A nonzero code prints
  // the raw body with no line break.
  struct Case {
    const char* name;
    std::string body;
    std::string each_try;  // what the client prints per try
    std::string error;     // the error line after three tries
  } cases[] = {
      {"not an object", "[1,2]", malformed, "error: code[-28997], msg[]\n"},
      {"code as text", "{\"code\":\"0\",\"msg\":\"m\"}", malformed, "error: code[-28997], msg[]\n"},
      {"data not an object", "{\"code\":0,\"msg\":\"ok\",\"data\":5}", "", "error: code[0], msg[ok]\n"},
      {"files not an array", "{\"code\":0,\"data\":{\"files\":{}}}", "", "error: code[0], msg[]\n"},
      {"type as text", "{\"code\":0,\"data\":{\"files\":[{\"name\":\"a\",\"type\":\"1\"}]}}", "",
       "error: code[0], msg[]\n"},
      {"name as number", "{\"code\":0,\"data\":{\"files\":[{\"name\":5,\"type\":1}]}}", "",
       "error: code[0], msg[]\n"},
      {"entry not an object", "{\"code\":0,\"data\":{\"files\":[3]}}", "", "error: code[0], msg[]\n"},
      {"msg not text", "{\"code\":9,\"msg\":[1]}", "false : {\"code\":9,\"msg\":[1]}",
       "error: code[9], msg[]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& emu = SharedEmulator();
    std::string b = NewBucket();
    emu.AddFault(ReplyWith(b, "/", std::nullopt, c.body, 3));
    ExpectRun(CountBucket(b), 1,
              c.each_try + c.each_try + c.each_try + c.error + "get files num failed.\n");
    EXPECT_TRUE(emu.PendingFaults().empty());
  }
}

TEST(CountWalk, ShapeFaultThenGoodReplyRecovers) {
  auto& emu = SharedEmulator();
  std::string b = NewBucket();
  emu.PutFile(b, "/f", "");
  // The first two tries get data as an array, a shape the walk refuses. The third gets the real
  // listing, so the run succeeds with no per-try lines.
  emu.AddFault(ReplyWith(b, "/", std::nullopt, "{\"code\":0,\"data\":[]}", 2));
  ExpectRun(CountBucket(b), 0, "files num : 1\n");
}

TEST(CountWalk, DeepTreeDoesNotExhaustTheStack) {
  // An emulator of its own that keeps no request log: the URLs of this walk
  // are tens of kilobytes long.
  vrixemu::Options options;
  options.keep_log = false;
  vrixemu::Emulator emu(options);
  // The tool reaches this private emulator through VRIX_API_HOST, so the emulator needs its own
  // account and bucket.
  emu.AddAccount(vrixtest::kAccessId, vrixtest::kSecretKey, vrixtest::kSecretId);
  emu.AddBucket("deep");
  emu.Start();
  const int depth = 10000;
  std::string path;
  // The path has 10000 levels of "/d", 20000 bytes in all, with the file at the bottom.
  for (int i = 0; i < depth; ++i) path += "/d";
  emu.PutFile("deep", path + "/f", "");

  vrixtest::TempDir dir;
  vrixtest::ProcessOptions run;
  run.env["VRIX_API_HOST"] = emu.HostPort();
  run.stack_limit_bytes = 1024 * 1024;  // far below what a recursive walk would need
  run.timeout_seconds = 300;
  ProcessResult r = vrixtest::RunProcess({VRIX_FILE_NUM_BIN, vrixtest::WriteToolConfig(dir, "deep")}, run);
  EXPECT_EQ(0, r.exit_status);
  // Signal 0 shows the tool was not killed, for example by overflowing its 1 MiB stack.
  EXPECT_EQ(0, r.signal);
  EXPECT_EQ("", r.err);
  std::string last_lines = "download dir[/d/] success\nfiles num : 1\n";
  ASSERT_GE(r.out.size(), last_lines.size());
  // Success lines come innermost first, so the output ends with the outermost /d/ and the result
  // line.
  EXPECT_EQ(last_lines, r.out.substr(r.out.size() - last_lines.size()));
  // One success line per directory, then the result line.
  EXPECT_EQ(static_cast<long>(depth) + 1, std::count(r.out.begin(), r.out.end(), '\n'));
}

// The count is 64 bits wide: a run that passes 2^31 files goes on counting.
TEST(CountWalk, CountPassesTwoToTheThirtyOne) {
  auto& emu = SharedEmulator();
  std::string b = NewBucket();
  emu.PutFile(b, "/f1", "");
  emu.PutFile(b, "/f2", "");
  // getFilesNum runs inside this test process, so the client finds the emulator through the same
  // environment variable the tool reads.
  setenv("VRIX_API_HOST", emu.HostPort().c_str(), 1);
  vrixsdk::VRIX client(vrixtest::kAccessId, vrixtest::kSecretKey, vrixtest::kSecretId);
  // Starting the global total at INT32_MAX makes the two files push it to INT32_MAX + 2, a value a
  // 32-bit counter could not hold.
  g_real_total = INT32_MAX;
  testing::internal::CaptureStdout();
  // A root holding only files prints no success line, so standard output stays empty.
  bool ok = getFilesNum(&client, b, "/");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ok);
  EXPECT_EQ("", out);
  EXPECT_EQ(static_cast<int64_t>(INT32_MAX) + 2, g_real_total);
}

}  // namespace

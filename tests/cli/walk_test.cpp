// vrix du, count, ls and urls end to end against the emulator: totals
// checked against a local tree seeded into a bucket, listings, URLs fetched
// back, retries through scripted faults, keep-going, and a checkpointed walk
// killed part-way and resumed.
#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <json/json.h>

#include "checkpoint.h"
#include "cli_env.h"
#include "walk_state.h"

// Runs the vrix command line as a child process against the emulator behind Emu() and judges it by
// its standard output, standard error, exit status and the emulator's request log. Most tests seed
// the bucket with PutFile or SeedFromDir. Some also script listing replies or failures as
// vrixemu::Fault entries, matched on API, bucket, path and, where set, marker. Expected du totals
// come from CountLocal over the same local tree that was seeded, so the bucket and the disk must
// agree. The checkpoint tests spawn the tool and wait through WaitForCheckpoint until a saved
// WalkState passes a predicate. They then signal it, rerun with the same file and compare the
// result against an uninterrupted run.
extern char** environ;

namespace clitest {
namespace {

namespace fs = std::filesystem;
using vrixtest::ProcessResult;
using vrixtest::TempDir;

// Every fault here and every count of listing requests is keyed on this API path, so requests to
// other endpoints are neither failed nor counted.
constexpr char kListApi[] = "/api/vrix_list_file";

// What the local tree holds below `root`, in the form du reports.
struct LocalTotals {
  std::uint64_t files = 0;
  std::uint64_t dirs = 0;
  std::uint64_t bytes = 0;
};

// recursive_directory_iterator never yields `root` itself, so the start is not counted as a
// directory, as du's dirs expects; anything that is not a directory counts as a file with its
// size. For SeedTree's tree this gives 10 files and 8 directories (docs, docs/deep, docs/deep/x,
// docs/deep/x/y, empty, media, media/hollow, media/sub). The bytes are
// 10+1000+1+0+4097+5+123+70000+2+3 = 75241.
LocalTotals CountLocal(const fs::path& root) {
  LocalTotals t;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_directory()) {
      ++t.dirs;
    } else {
      ++t.files;
      t.bytes += e.file_size();
    }
  }
  return t;
}

// Splits on '\n' with getline: a trailing newline adds no empty element, a last line without one
// is still kept, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Json::Value ParseLine(const std::string& line) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string errors;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  // A parse failure is an EXPECT, not an ASSERT, so the test goes on with whatever v holds, and
  // the failure message names the offending line and the reader's errors.
  EXPECT_TRUE(r->parse(line.data(), line.data() + line.size(), &v, &errors)) << line << errors;
  return v;
}

// Counts only requests logged since the last ClearLog, so callers clear the log before the run
// they mean to measure.
std::size_t CountListRequests() { return RequestsTo(kListApi).size(); }

class CliWalk : public CliBucketTest {
 protected:
  void SetUp() override {
    CliBucketTest::SetUp();
    // Cleared after the base SetUp, so the fault list and log start empty for each test body.
    Emu().ClearFaults();
    Emu().ClearLog();
  }
  void TearDown() override {
    // Latency is reset here as well because a test that sets 20 ms can leave through a failed
    // ASSERT before its own reset.
    Emu().ClearFaults();
    Emu().SetLatencyMs(0);
  }

  // A local tree with files of several sizes, empty and nested directories,
  // and more entries than a page holds, seeded into the bucket.
  fs::path SeedTree() {
    fs::path root = fs::path(dir_.path()) / "tree";
    auto put = [&](const std::string& rel, std::size_t size) {
      fs::path p = root / rel;
      fs::create_directories(p.parent_path());
      // The fill depends on both the offset and the length of `rel`, so the URL test can tell byte
      // for byte that a body came from the right file; for "a.txt" (length 5) the bytes start 'f'
      // ('a'+5), 'm' ('a'+12), 't' ('a'+19).
      std::string bytes(size, '\0');
      for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + rel.size()) % 26);
      // WriteFile takes a path relative to dir_, hence the fs::relative back from the absolute
      // path.
      dir_.WriteFile(fs::relative(p, dir_.path()).string(), bytes);
    };
    put("a.txt", 10);
    put("b.bin", 1000);
    put("docs/r1", 1);
    put("docs/r2", 0);
    put("docs/r3", 4097);
    put("docs/r4", 5);
    put("docs/deep/x/y/z.dat", 123);
    put("media/m1", 70000);
    put("media/sub/m2", 2);
    put("zz", 3);
    // Directories without files: CountLocal counts them, so the du checks pass only if SeedFromDir
    // carries them into the bucket too.
    fs::create_directories(root / "empty");
    fs::create_directories(root / "media" / "hollow");
    EXPECT_TRUE(Emu().SeedFromDir(bucket_, root.string()));
    return root;
  }

  ProcessResult Run(const std::vector<std::string>& args) {
    // --no-progress goes ahead of the command's own arguments so no progress text reaches standard
    // error, where several tests expect exact text or nothing.
    return RunVrix({"--no-progress"}, args);
  }
};

TEST_F(CliWalk, DuTotalsMatchTheLocalTreeAtEveryJobCount) {
  fs::path root = SeedTree();
  // One job and sixteen must give the same totals, so concurrency in the walk can neither
  // double-count nor drop entries.
  for (const char* jobs : {"1", "16"}) {
    SCOPED_TRACE(jobs);
    struct Case {
      const char* path;
      fs::path local;
    };
    // The start is written three ways ("/", "/docs" without a trailing slash, "media/" without a
    // leading one), and each must total the same as the matching local directory.
    for (const Case& c : {Case{"/", root}, Case{"/docs", root / "docs"}, Case{"media/", root / "media"}}) {
      SCOPED_TRACE(c.path);
      const LocalTotals want = CountLocal(c.local);
      ProcessResult r = Run({"--jobs", jobs, "--json", "du", c.path});
      ASSERT_EQ(r.exit_status, 0) << r.err;
      std::vector<std::string> lines = Lines(r.out);
      ASSERT_EQ(lines.size(), 1u) << r.out;
      Json::Value v = ParseLine(lines[0]);
      EXPECT_EQ(v["files"].asUInt64(), want.files);
      EXPECT_EQ(v["dirs"].asUInt64(), want.dirs);
      EXPECT_EQ(v["bytes"].asUInt64(), want.bytes);
      // Every seeded file has a size in the listing, so none may be counted as sizeless, and a
      // complete walk carries no "partial" key at all.
      EXPECT_EQ(v["files_without_size"].asUInt64(), 0u);
      EXPECT_FALSE(v.isMember("partial"));

      r = Run({"--jobs", jobs, "du", c.path});
      ASSERT_EQ(r.exit_status, 0) << r.err;
      const std::string bytes_text = "(" + std::to_string(want.bytes);
      // The plain form leads with the file count followed by two spaces, all on a single line.
      EXPECT_NE(r.out.find(std::to_string(want.files) + " files  "), std::string::npos) << r.out;
      EXPECT_EQ(Lines(r.out).size(), 1u) << r.out;
    }
  }
  // With no path du walks from the root: the 75241 bytes of CountLocal's sum, printed with
  // thousands separators just before the path.
  ProcessResult r = Run({"du"});
  EXPECT_NE(r.out.find("75,241 bytes)  /\n"), std::string::npos)
      << "thousands grouped, the path last: " << r.out;
}

TEST_F(CliWalk, DuDepthGivesEveryDirectoryPostOrderWithTheTotalLast) {
  fs::path root = SeedTree();
  // --depth 1 prints one line per directory at most one level below the start, children before
  // parents, and the start's own total last.
  ProcessResult r = Run({"--json", "du", "--depth", "1"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::vector<std::string> lines = Lines(r.out);
  std::vector<std::string> paths;
  std::map<std::string, Json::Value> by_path;
  for (const std::string& line : lines) {
    Json::Value v = ParseLine(line);
    paths.push_back(v["path"].asString());
    by_path[v["path"].asString()] = v;
  }
  // Listing order is by name: docs, empty, media; the start comes last.
  EXPECT_EQ(paths, (std::vector<std::string>{"/docs/", "/empty/", "/media/", "/"}));
  for (const char* dir : {"docs", "empty", "media"}) {
    SCOPED_TRACE(dir);
    const LocalTotals want = CountLocal(root / dir);
    const Json::Value& v = by_path["/" + std::string(dir) + "/"];
    EXPECT_EQ(v["files"].asUInt64(), want.files);
    EXPECT_EQ(v["dirs"].asUInt64(), want.dirs);
    EXPECT_EQ(v["bytes"].asUInt64(), want.bytes);
  }
  // The start's line totals the whole tree, including files directly under it that no child line
  // counts.
  EXPECT_EQ(by_path["/"]["bytes"].asUInt64(), CountLocal(root).bytes);

  // From /docs, depth 3 reaches docs/deep (1), docs/deep/x (2) and docs/deep/x/y (3); with /docs
  // itself that makes 4 lines, the deepest first and /docs last.
  r = Run({"du", "--depth", "3", "/docs"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_NE(lines[0].find("  /docs/deep/x/y/"), std::string::npos) << r.out;
  EXPECT_NE(lines[3].find("  /docs/"), std::string::npos) << r.out;
}

TEST_F(CliWalk, LsListsDepthFirstInListingOrder) {
  SeedTree();
  // Eight jobs, yet the order must be that of one depth-first walk in byte order: "hollow" < "m1"
  // < "sub", with each directory's contents right after it.
  ProcessResult r = Run({"--json", "--jobs", "8", "ls", "-R", "/media"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::vector<std::string> got;
  for (const std::string& line : Lines(r.out)) {
    Json::Value v = ParseLine(line);
    std::string text = v["type"].asString() + " " + v["path"].asString();
    if (v["type"].asString() == "file") text += " " + std::to_string(v["size"].asInt64());
    // A size key appears exactly on file lines; directory lines must not carry one.
    EXPECT_EQ(v.isMember("size"), v["type"].asString() == "file") << line;
    got.push_back(text);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"dir /media/hollow/", "file /media/m1 70000",
                                           "dir /media/sub/", "file /media/sub/m2 2"}));

  // Without -R the root's own entries are listed, directories marked by a trailing slash.
  r = Run({"ls", "/"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"/a.txt", "/b.bin", "/docs/", "/empty/",
                                                    "/media/", "/zz"}))
      << "without -R only the directory itself";
  r = Run({"ls", "-l", "/docs"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // Sizes right-aligned to the widest; files without an "mtime" show "-"
  // in a time's width.
  const std::string no_time = "-" + std::string(24, ' ');
  // Sizes take the width of 4097, four columns, and a directory shows "-" in the size column; the
  // type is padded to the width of "file".
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"dir      -  " + no_time + "  /docs/deep/",
                                                    "file     1  " + no_time + "  /docs/r1",
                                                    "file     0  " + no_time + "  /docs/r2",
                                                    "file  4097  " + no_time + "  /docs/r3",
                                                    "file     5  " + no_time + "  /docs/r4"}));
}

TEST_F(CliWalk, NamesCannotForgeLinesAndJsonStaysValid) {
  // The newline in the name makes "/d\nfake/" a directory of the listing, so ls -R prints that
  // directory as well as the file under it: three lines from two files.
  Emu().PutFile(bucket_, "/d\nfake/x\x01y", "abc");
  Emu().PutFile(bucket_, std::string("/bad\xff\xfe"), "z");
  // "/bad..." comes first because 'b' sorts before 'd'.
  ProcessResult r = Run({"ls", "-R"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // Control bytes are escaped; other bytes pass as they are.
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"/bad\xff\xfe", "/d\\x0afake/",
                                                    "/d\\x0afake/x\\x01y"}));
  r = Run({"--json", "ls", "-R"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  // In JSON the name comes back as stored, newline and 0x01 included. The bytes 0xFF and 0xFE
  // become U+00FF and U+00FE, which UTF-8 encodes as C3 BF and C3 BE.
  EXPECT_EQ(ParseLine(lines[2])["path"].asString(), "/d\nfake/x\x01y");
  // Bytes that are not UTF-8 read as their Latin-1 characters.
  EXPECT_EQ(ParseLine(lines[0])["path"].asString(), "/bad\xc3\xbf\xc3\xbe");
}

// A name that holds a backslash and one that holds a control byte never
// print alike: the backslash itself is escaped, as GNU ls -b does.
TEST_F(CliWalk, EveryPrintedNameStandsForOneName) {
  // This name holds the four characters backslash, x, 0, a; the next one holds a real line feed.
  // Printed, the line feed becomes \x0a while the literal backslash is doubled, so the two lines
  // differ.
  Emu().PutFile(bucket_, "/amb/a\\x0ab", "literal");
  Emu().PutFile(bucket_, "/amb/a\nb", "line feed");
  Emu().PutFile(bucket_, "/amb/back\\slash", "one");
  ProcessResult r = Run({"ls", "-R", "/amb"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // The line-feed name sorts first since 0x0a is below the backslash's 0x5c.
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"/amb/a\\x0ab", "/amb/a\\\\x0ab", "/amb/back\\\\slash"}));
  r = Run({"--json", "ls", "-R", "/amb"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  ASSERT_EQ(Lines(r.out).size(), 3u) << r.out;
  // The second line is the name with the literal backslash; its JSON string decodes back to a
  // single backslash.
  EXPECT_EQ(ParseLine(Lines(r.out)[1])["path"].asString(), "/amb/a\\x0ab") << "JSON keeps its own escapes";
}

// A listing no byte-ordered service gives: pages that repeat names or run
// backwards. Counting them would give 6 files where there are 4; every walk
// fails the directory instead, naming it and the two names, and sync copies
// nothing.
TEST_F(CliWalk, AListingOutOfByteOrderFailsItsDirectory) {
  // The bucket truly holds these four files, so a walk in byte order would report 4.
  for (const char* name : {"/lie/a", "/lie/b", "/lie/c", "/lie/d"}) Emu().PutFile(bucket_, name, "x");
  // Builds a listing reply in the emulator's JSON shape, every entry a file of size 1.
  auto page = [](std::vector<const char*> names) {
    std::string body = "{\"code\":0,\"data\":{\"files\":[";
    for (std::size_t i = 0; i < names.size(); ++i) {
      body += std::string(i ? "," : "") + "{\"name\":\"" + names[i] + "\",\"type\":1,\"size\":1}";
    }
    return body + "]}}";
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> pages;  // marker, body
    const char* says;
  } cases[] = {
      {"names repeated across pages", {{"", page({"a", "b", "c"})}, {"c", page({"b", "c", "d"})}},
       "\"b\" comes after \"c\", the marker it was asked after"},
      {"a page in reverse order", {{"", page({"c", "b", "a"})}}, "\"b\" comes after \"c\""},
      {"a name twice on a page", {{"", page({"a", "a", "b"})}}, "\"a\" comes after \"a\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* jobs : {"1", "8"}) {
      SCOPED_TRACE(jobs);
      Emu().ClearFaults();
      // One fault per page, matched by marker; a count of 1000 keeps each reply in place across
      // every retry and every run of this pass.
      for (const auto& [marker, body] : c.pages) {
        vrixemu::Fault fault;
        fault.api = kListApi;
        fault.bucket = bucket_;
        fault.path = "/lie";
        fault.marker = marker;
        fault.status = 200;
        fault.body = body;
        fault.count = 1000;
        Emu().AddFault(fault);
      }
      const std::string line = std::string("the listing of /lie/ is out of byte order: ") + c.says;
      // A retry gets the same scripted page, so the walk must still fail: exit 1 and nothing on
      // standard output.
      ProcessResult r = Run({"--jobs", jobs, "--retries", "1", "du", "/lie"});
      EXPECT_EQ(r.exit_status, 1) << r.out;
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
      // From the root with --keep-going, the bad directory is skipped and listed in failed_dirs,
      // and the exit status is 2 instead of 1.
      r = Run({"--jobs", jobs, "--retries", "1", "--json", "du", "--keep-going", "/"});
      EXPECT_EQ(r.exit_status, 2) << r.err;
      ASSERT_FALSE(Lines(r.out).empty()) << r.err;
      const Json::Value failed = ParseLine(Lines(r.out)[0])["failed_dirs"];
      ASSERT_EQ(failed.size(), 1u) << r.out;
      EXPECT_EQ(failed[0].asString(), "/lie/");
      // A fresh target for each pass, kept apart by the jobs, the page count and the first letter
      // quoted in `says`; 8 jobs and two pages with "b" give "down82b".
      const std::string local = dir_.path() + "/down" + jobs + std::to_string(c.pages.size()) + c.says[1];
      fs::create_directories(local);
      r = Run({"--jobs", jobs, "--retries", "1", "sync", "vrix:/lie", local});
      EXPECT_EQ(r.exit_status, 1) << r.err;
      // sync names the folder as its command line did, without the "/".
      const std::string sync_line =
          std::string("the listing of /lie is out of byte order: ") + c.says;
      EXPECT_NE(r.err.find(sync_line), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(local + "/a")) << "nothing is copied from a listing that cannot be right";
    }
  }
}

TEST_F(CliWalk, CountIsAloneOnStandardOutput) {
  fs::path root = SeedTree();
  // Standard output holds only the file count and a newline, 10 for the seeded tree.
  ProcessResult r = Run({"count"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, std::to_string(CountLocal(root).files) + "\n");
  // count is recursive: /docs/deep has no files of its own, but z.dat lies three levels further
  // down.
  r = Run({"count", "/docs/deep"});
  EXPECT_EQ(r.out, "1\n");
}

// libcurl write callback: appends the chunk to the std::string given as WRITEDATA and returns the
// full size, since any other return makes libcurl abort the transfer.
size_t AppendBody(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

std::string Fetch(const std::string& url, long* status) {
  std::string body;
  // curl_easy_cleanup frees the handle when the unique_ptr leaves scope.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  *status = curl_easy_perform(curl.get()) == CURLE_OK ? 0 : -1;
  // status is -1 after a transport failure; only a completed transfer overwrites it with the HTTP
  // code.
  if (*status == 0) curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, status);
  return body;
}

TEST_F(CliWalk, UrlsFetchEveryFileByteExactAskingTheBucketOnce) {
  fs::path root = SeedTree();
  // A name with a space, a percent sign and a non-ASCII letter, which each URL must encode for the
  // fetch to find the file.
  Emu().PutFile(bucket_, "/sp ace/%25 é", "odd name");
  // acl 0 must give signed URLs (carrying sign=) and acl 1 plain ones, and every URL must fetch
  // with 200 either way.
  for (int acl : {0, 1}) {
    SCOPED_TRACE(acl);
    Emu().SetBucketAcl(bucket_, acl);
    Emu().ClearLog();
    ProcessResult r = Run({"--json", "urls"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // Bucket details are fetched once per run, not once per file.
    EXPECT_EQ(RequestsTo("/api/vrix_get_bucket").size(), 1u);
    std::vector<std::string> lines = Lines(r.out);
    // One line per seeded file plus the odd-named one.
    EXPECT_EQ(lines.size(), CountLocal(root).files + 1);
    for (const std::string& line : lines) {
      Json::Value v = ParseLine(line);
      const std::string path = v["path"].asString();
      const std::string url = v["url"].asString();
      SCOPED_TRACE(path);
      EXPECT_EQ(url.find("sign=") != std::string::npos, acl == 0) << url;
      long status = 0;
      std::string body = Fetch(url, &status);
      EXPECT_EQ(status, 200);
      std::optional<std::string> want = Emu().FileContent(bucket_, path);
      ASSERT_TRUE(want.has_value());
      EXPECT_EQ(body, *want);
      // Only "/sp ace/..." has 's' after the slash, so every other body is also compared with its
      // local file.
      if (path[1] != 's') {
        EXPECT_EQ(body, vrixtest::ReadWholeFile((root / path.substr(1)).string()));
      }
    }
  }
}

// One scripted failure pattern for the /docs/ listing and the exit status it must lead to.
struct FaultCase {
  const char* name;
  int status;
  int retry_after;
  int count;     // failed replies before the page answers
  int retries;   // --retries
  int exit_status;
};

TEST_F(CliWalk, ListingFaultsAreRetriedWithinTheRetries) {
  fs::path root = SeedTree();
  const std::string want_files = std::to_string(CountLocal(root).files) + "\n";
  // 503 twice within 3 retries and 429 three times within 3 both succeed on the last try. 500
  // three times with 2 retries runs out after 3 tries. 404 is not retried at all.
  const FaultCase cases[] = {
      {"503 twice", 503, -1, 2, 3, 0},
      {"429 with Retry-After 0", 429, 0, 3, 3, 0},
      {"500 beyond the retries", 500, -1, 3, 2, 1},
      {"404 is final", 404, -1, 1, 5, 1},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    Emu().ClearFaults();
    Emu().ClearLog();
    vrixemu::Fault fault;
    fault.api = kListApi;
    fault.bucket = bucket_;
    fault.path = "/docs/";
    fault.kind = vrixemu::FaultKind::kStatus;
    fault.status = c.status;
    fault.retry_after = c.retry_after;
    fault.count = c.count;
    Emu().AddFault(fault);
    ProcessResult r = Run({"--retries", std::to_string(c.retries), "count"});
    EXPECT_EQ(r.exit_status, c.exit_status) << r.err;
    if (c.exit_status == 0) {
      EXPECT_EQ(r.out, want_files);
      // All scripted failures were consumed, so the success came after the retries rather than
      // around them.
      EXPECT_TRUE(Emu().PendingFaults().empty());
    } else {
      EXPECT_EQ(r.out, "") << "no totals after a failure";
      EXPECT_NE(r.err.find("/docs/: HTTP status " + std::to_string(c.status)), std::string::npos)
          << r.err;
      // Expected /docs/ requests are the first try plus the retries: 2 + 1 = 3 for the 500 case,
      // and exactly 1 for 404.
      const std::size_t tries = c.status == 404 ? 1 : static_cast<std::size_t>(c.retries) + 1;
      std::size_t docs_requests = 0;
      for (const auto& req : RequestsTo(kListApi)) {
        if (QueryFields(req.target)["path"] == "/docs/") ++docs_requests;
      }
      EXPECT_EQ(docs_requests, tries);
    }
  }
}

TEST_F(CliWalk, KeepGoingSkipsTheFailedDirectoryAndMarksTheTotalsPartial) {
  fs::path root = SeedTree();
  vrixemu::Fault fault;
  fault.api = kListApi;
  fault.bucket = bucket_;
  fault.path = "/media/";
  fault.status = 500;
  // A count of 1000 fails every try of /media/, so the directory stays failed.
  fault.count = 1000;
  Emu().AddFault(fault);
  const LocalTotals all = CountLocal(root);
  const LocalTotals media = CountLocal(root / "media");

  ProcessResult r = Run({"--retries", "0", "--json", "du", "--keep-going"});
  EXPECT_EQ(r.exit_status, 2) << r.err;
  Json::Value v = ParseLine(Lines(r.out).at(0));
  EXPECT_TRUE(v["partial"].asBool());
  ASSERT_EQ(v["failed_dirs"].size(), 1u);
  EXPECT_EQ(v["failed_dirs"][0].asString(), "/media/");
  // The totals are the tree minus media: 10 − 2 = 8 files and 75241 − 70002 = 5239 bytes.
  EXPECT_EQ(v["files"].asUInt64(), all.files - media.files);
  EXPECT_EQ(v["bytes"].asUInt64(), all.bytes - media.bytes);
  EXPECT_NE(r.err.find("/media/: HTTP status 500 (skipped)"), std::string::npos) << r.err;

  r = Run({"--retries", "0", "du", "--keep-going"});
  EXPECT_EQ(r.exit_status, 2);
  // In the plain form the partial total is marked just before the path.
  EXPECT_NE(r.out.find("(partial)  /\n"), std::string::npos) << r.out;

  r = Run({"--retries", "0", "--json", "du", "--keep-going", "--depth", "1"});
  EXPECT_EQ(r.exit_status, 2);
  std::vector<std::string> paths;
  for (const std::string& line : Lines(r.out)) paths.push_back(ParseLine(line)["path"].asString());
  EXPECT_EQ(paths, (std::vector<std::string>{"/docs/", "/empty/", "/"}))
      << "the failed directory gets no line of short totals";

  // Without --keep-going the failure ends the walk with exit 1 and no output at any depth.
  for (const char* depth : {"0", "2"}) {
    SCOPED_TRACE(depth);
    r = Run({"--retries", "0", "du", "--depth", depth});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "") << "no totals, not even of the directories walked before";
  }
}

TEST_F(CliWalk, CountKeepGoingKeepsTheNumberAloneAndTellsThePartOnStandardError) {
  fs::path root = SeedTree();
  vrixemu::Fault fault;
  fault.api = kListApi;
  fault.bucket = bucket_;
  fault.path = "/media/";
  fault.status = 500;
  fault.count = 1000;
  Emu().AddFault(fault);
  // Files outside /media/: 10 − 2 = 8.
  const std::uint64_t want = CountLocal(root).files - CountLocal(root / "media").files;
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(jobs);
    ProcessResult r = Run({"--retries", "0", "--jobs", jobs, "count", "--keep-going"});
    EXPECT_EQ(r.exit_status, 2) << r.err;
    EXPECT_EQ(r.out, std::to_string(want) + "\n") << "the number alone, for scripts";
    EXPECT_NE(r.err.find("vrix: /media/: HTTP status 500 (skipped)\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("vrix: the count is partial: 1 directory failed\n"), std::string::npos)
        << r.err;
  }
  Emu().ClearFaults();
  // Without faults, --keep-going changes nothing: exit 0 and an empty standard error.
  ProcessResult r = Run({"count", "--keep-going"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "") << "a whole count says nothing more";
}

// A listing page of sizes that a 64-bit sum wraps: 2^63-1, 2^63-1 and 2
// make 2^64, which wrapped reads as 0.
TEST_F(CliWalk, DuByteTotalsNeverWrap) {
  // The root's page holds two files of 2^63−1 bytes, directory c, and d of 2 bytes. With e in /c/,
  // the sum is 2^64 + 2^63 − 1 = 27,670,116,110,564,327,423.
  const std::string body =
      "{\"code\":0,\"data\":{\"files\":[{\"name\":\"a\",\"type\":1,\"size\":9223372036854775807},"
      "{\"name\":\"b\",\"type\":1,\"size\":9223372036854775807},"
      "{\"name\":\"c\",\"type\":2},{\"name\":\"d\",\"type\":1,\"size\":2}]}}";
  const std::string inner =
      "{\"code\":0,\"data\":{\"files\":[{\"name\":\"e\",\"type\":1,\"size\":9223372036854775807}]}}";
  // Scripts a 200 reply for listing requests matched on path and marker, kept for 1000 uses so
  // every run in the loop sees it.
  auto listing = [&](const std::string& path, const std::string& marker, const std::string& reply) {
    vrixemu::Fault f;
    f.api = kListApi;
    f.bucket = bucket_;
    f.path = path;
    f.marker = marker;
    f.kind = vrixemu::FaultKind::kStatus;
    f.status = 200;
    f.body = reply;
    f.count = 1000;
    Emu().AddFault(f);
  };
  // The root's one page, then its end from the bucket itself; /c/ (not in
  // the bucket) holds one more file.
  listing("/", "", body);
  listing("/c", "", inner);
  // The request after "e" gets an empty data object, which ends /c's listing.
  listing("/c", "e", "{\"code\":0,\"data\":{}}");
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(jobs);
    ProcessResult r = Run({"--jobs", jobs, "du"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // 4 files (a, b, d, e) and 1 directory (c); 24.0 EiB is 16 EiB for 2^64 plus 8 for 2^63.
    EXPECT_EQ(r.out, "4 files  1 dir  24.0 EiB (27,670,116,110,564,327,423 bytes)  /\n");
    r = Run({"--jobs", jobs, "--json", "du", "--depth", "1"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\"path\":\"/c/\",\"type\":\"dir\",\"files\":1,\"dirs\":0,"
              "\"bytes\":9223372036854775807,\"files_without_size\":0}\n"
              "{\"path\":\"/\",\"type\":\"dir\",\"files\":4,\"dirs\":1,"
              "\"bytes\":27670116110564327423,\"files_without_size\":0}\n");
    // A checkpoint carries a sum beyond 64 bits: a walk saved with 2^64 + 5
    // bytes of 3 files goes on to add this listing's.
    vrixcli::WalkState saved;
    saved.command = "du";
    // The fields in order are files, dirs, bytes and files without a size. The frontier holds only
    // the root frame with an empty marker, so the resumed walk lists everything again and adds it
    // to the saved counts.
    saved.totals = {3, 0, (vrixcli::ByteCount{1} << 64) + 5, 0};
    saved.frontier.frames = {vrixsdk::WalkFrontier::Frame{"/", "", {}, 0}};
    const std::string file = dir_.path() + "/du.ckpt";
    std::string error;
    ASSERT_TRUE(vrixcli::WriteCheckpoint(
        file, vrixcli::Checkpoint{bucket_, "/", vrixcli::SerializeWalkState(saved)}, &error));
    r = Run({"--jobs", jobs, "du", "--checkpoint", file});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // 3 + 4 = 7 files and (2^64 + 5) + 27,670,116,110,564,327,423 = 46,116,860,184,273,879,044
    // bytes; 40.0 EiB is 16 + 24.
    EXPECT_EQ(r.out, "7 files  1 dir  40.0 EiB (46,116,860,184,273,879,044 bytes)  /\n");
  }
}

// Each bad invocation exits 64 and prints nothing on standard output.
TEST_F(CliWalk, UsageErrorsOfTheWalkCommands) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"negative depth", {"du", "--depth", "-1"}, 64},
      {"depth with checkpoint", {"du", "--depth", "1", "--checkpoint", "x"}, 64},
      {"ls has no checkpoint", {"ls", "--checkpoint", "x"}, 64},
      {"jobs out of range", {"--jobs", "0", "count"}, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = Run(c.args);
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // An option of other commands: one line naming it, what it takes and
  // where it belongs, not the arguments around it.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } misplaced[] = {
      {{"du", "/sh", "--shard", "0/2"},
       "vrix: du: --shard is not an option of du; --shard I/N is an option of check, copy, get, ls, sync, urls\n"},
      {{"count", "--shard=1/2", "/"},
       "vrix: count: --shard is not an option of count; --shard I/N is an option of check, copy, get, ls, sync, urls\n"},
      {{"ls", "--depth", "1"}, "vrix: ls: --depth is not an option of ls; --depth N is an option of du\n"},
  };
  for (const auto& c : misplaced) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    ProcessResult r = Run(c.args);
    EXPECT_EQ(r.exit_status, 64);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // An empty value is named as given, not taken for the next argument.
  ProcessResult r = Run({"ls", "--shard", "", "/sh"});
  EXPECT_EQ(r.exit_status, 64);
  EXPECT_EQ(r.err, "vrix: ls: --shard: expected I/N, e.g. 0/4, got \"\"\n");
}

// ---- checkpoints -------------------------------------------------------------

TEST(WalkState, RoundTripsAnyBytesAndRefusesEveryCutOrDamagedCopy) {
  // The strings hold a newline, a NUL and a 0xFF byte, so the round trip cannot lean on delimiters
  // or on a text encoding.
  vrixcli::WalkState state;
  state.command = "urls";
  state.totals = {7, 3, 1ull << 40, 2};
  // Built with an explicit length so the embedded NUL is kept.
  state.failed_dirs = {"/x\n/", std::string("/\0y/", 4)};
  vrixsdk::WalkFrontier::Frame root{"/", "m\n1", {"", "m0"}, 2};
  vrixsdk::WalkFrontier::Frame below{"/a\xff/", "", {}, 0};
  state.frontier.frames = {root, below};
  const std::string text = vrixcli::SerializeWalkState(state);
  vrixcli::WalkState back;
  ASSERT_TRUE(vrixcli::ParseWalkState(text, &back));
  EXPECT_EQ(back.command, state.command);
  EXPECT_EQ(back.totals.bytes, state.totals.bytes);
  EXPECT_EQ(back.totals.files_without_size, 2u);
  EXPECT_EQ(back.failed_dirs, state.failed_dirs);
  ASSERT_EQ(back.frontier.frames.size(), 2u);
  EXPECT_EQ(back.frontier.frames[0].marker, "m\n1");
  EXPECT_EQ(back.frontier.frames[0].earlier_markers, root.earlier_markers);
  EXPECT_EQ(back.frontier.frames[0].done, 2u);
  EXPECT_EQ(back.frontier.frames[1].path, below.path);
  // Every proper prefix must be refused, down to the empty one, so a checkpoint cut short is never
  // read as a smaller walk.
  for (std::size_t cut = 0; cut < text.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(vrixcli::ParseWalkState(text.substr(0, cut), &back));
  }
  // Trailing bytes are refused too.
  EXPECT_FALSE(vrixcli::ParseWalkState(text + "x", &back));
  std::string huge = text;
  // The '2' after this newline is read as a count, and the failed directories hold two entries.
  // Replacing it with 99999999999 claims far more items than the text holds, and the parse must
  // refuse that.
  const std::size_t count_at = huge.find("\n2\n4\n/x");
  ASSERT_NE(count_at, std::string::npos);
  huge.replace(count_at + 1, 1, "99999999999");
  EXPECT_FALSE(vrixcli::ParseWalkState(huge, &back)) << "a count beyond the text";
}

// Waits, on inotify and not on the clock, until the checkpoint file in
// `dir` holds a saved walk for which `ready` is true; false after a minute.
bool WaitForCheckpoint(const std::string& dir, const std::string& file, const std::string& bucket,
                       const std::string& start,
                       const std::function<bool(const vrixcli::WalkState&)>& ready) {
  int fd = ::inotify_init1(IN_CLOEXEC);
  if (fd < 0) return false;
  ::inotify_add_watch(fd, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  // The watch is on the directory, not the file: IN_MOVED_TO catches a file renamed into place and
  // IN_CLOSE_WRITE one written directly.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  bool ok = false;
  // The file is checked before each wait, so a checkpoint written before the watch began still
  // counts.
  while (std::chrono::steady_clock::now() < deadline) {
    std::string payload, error;
    vrixcli::WalkState state;
    if (vrixcli::ReadCheckpoint(file, bucket, start, &payload, &error) ==
            vrixcli::CheckpointRead::kLoaded &&
        vrixcli::ParseWalkState(payload, &state) && ready(state)) {
      ok = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    // The one-second timeout lets the deadline be checked when no event comes; the events
    // themselves are only drained so the next poll blocks again.
    if (::poll(&p, 1, 1000) > 0) {
      char buffer[4096];
      // A read error ends the wait with false.
      if (::read(fd, buffer, sizeof buffer) < 0) break;
    }
  }
  ::close(fd);
  return ok;
}

TEST_F(CliWalk, CheckpointedWalkKilledPartWayResumesToTheSameTotals) {
  // Enough directories that the walk takes a while at 20 ms a request.
  for (int d = 0; d < 30; ++d) {
    // 30 directories of 4 files each make 120 files, of d + f bytes each.
    for (int f = 0; f < 4; ++f) {
      Emu().PutFile(bucket_, "/d" + std::to_string(100 + d) + "/f" + std::to_string(f),
                    std::string(static_cast<std::size_t>(d + f), 'x'));
    }
  }
  Emu().ClearLog();
  // An uninterrupted run gives the expected totals and the number of list requests a whole walk
  // takes.
  ProcessResult full = Run({"--jobs", "2", "--json", "du"});
  ASSERT_EQ(full.exit_status, 0) << full.err;
  const std::size_t full_requests = CountListRequests();
  Json::Value want = ParseLine(Lines(full.out).at(0));
  ASSERT_EQ(want["files"].asUInt64(), 120u);

  for (const char* command : {"du", "count"}) {
    SCOPED_TRACE(command);
    const std::string file = dir_.path() + "/walk.ckpt";
    // 20 ms per request keeps the walk running long enough to be killed part-way.
    Emu().SetLatencyMs(20);
    pid_t pid = SpawnVrix({"--config", conf_, "--no-progress", "--jobs", "2", "--json", command,
                       "--checkpoint", file, "--checkpoint-every", "0"});
    ASSERT_GT(pid, 0);
    // Waits until at least 40 of the 120 files are in a saved state. The kill and the reap come
    // before the ASSERTs, so a failed wait does not leave the child running.
    const bool saved = WaitForCheckpoint(dir_.path(), file, bucket_, "/",
                                         [](const vrixcli::WalkState& s) { return s.totals.files >= 40; });
    ::kill(pid, SIGKILL);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    ASSERT_TRUE(saved);
    ASSERT_TRUE(WIFSIGNALED(wstatus)) << "killed before it finished";
    Emu().SetLatencyMs(0);

    Emu().ClearLog();
    ProcessResult resumed = Run({"--jobs", "2", "--json", command, "--checkpoint", file});
    ASSERT_EQ(resumed.exit_status, 0) << resumed.err;
    Json::Value got = ParseLine(Lines(resumed.out).at(0));
    EXPECT_EQ(got["files"], want["files"]);
    // count reports files only, so dirs and bytes are compared for du alone.
    if (std::string(command) == "du") {
      EXPECT_EQ(got["dirs"], want["dirs"]);
      EXPECT_EQ(got["bytes"], want["bytes"]);
    }
    // Fewer list requests than a whole walk shows the resumed run started from the saved frontier,
    // not from the beginning.
    EXPECT_LT(CountListRequests(), full_requests);
    EXPECT_FALSE(fs::exists(file)) << "removed on success";
  }
}

// One flat directory long enough that the parallel walk lists it in ranges
// of names: every walking command prints byte for byte what one job prints,
// and a checkpointed walk killed part-way resumes to the same totals.
TEST_F(CliWalk, AFlatDirectoryListedInRangesPrintsWhatOneJobPrints) {
  // A fixed seed gives the same names on every run; each name has 1 to 6 characters from a
  // 21-character set.
  std::mt19937 rng(11);
  for (int i = 0; i < 700; ++i) {
    std::string name;
    for (std::size_t n = 1 + rng() % 6; name.size() < n;) name.push_back("0123456789abcdefXYZ_-"[rng() % 21]);
    Emu().PutFile(bucket_, "/flat/" + name, std::string(rng() % 9, 'x'));
  }
  // One subdirectory, so the walk must descend as well as list the flat directory.
  Emu().PutFile(bucket_, "/flat/0sub/inner", "yy");
  const std::vector<std::vector<std::string>> commands = {
      {"ls", "-R", "/flat"}, {"--json", "du", "/flat"}, {"count", "/flat"}, {"--json", "urls", "/flat"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0] + " " + command[1]);
    std::string one;
    for (const char* jobs : {"1", "2", "16"}) {
      SCOPED_TRACE(jobs);
      std::vector<std::string> args = {"--jobs", jobs};
      args.insert(args.end(), command.begin(), command.end());
      ProcessResult r = Run(args);
      ASSERT_EQ(r.exit_status, 0) << r.err;
      // URLs carry the time they were made, and the signature over it.
      std::string out = std::regex_replace(r.out, std::regex("([?&])(time|sign)=[^&\"]*"), "$1$2=*");
      // The regex above masks the values of time= and sign=, which change between runs, and keeps
      // the ? or & before them. The one-job output is the reference, and 2 and 16 jobs must match
      // it byte for byte.
      if (std::string(jobs) == "1") {
        one = out;
        EXPECT_GT(Lines(one).size(), 0u);
      } else {
        EXPECT_EQ(one, out);
      }
    }
  }

  ProcessResult full = Run({"--json", "du", "/flat"});
  ASSERT_EQ(full.exit_status, 0) << full.err;
  const Json::Value want = ParseLine(Lines(full.out).at(0));
  const std::string file = dir_.path() + "/flat.ckpt";
  Emu().SetLatencyMs(20);
  pid_t pid = SpawnVrix({"--config", conf_, "--no-progress", "--jobs", "8", "--json", "du", "/flat",
                         "--checkpoint", file, "--checkpoint-every", "0"});
  ASSERT_GT(pid, 0);
  // The checkpoint is looked up with "/flat/" as its start, although the command line said
  // "/flat".
  const bool saved = WaitForCheckpoint(dir_.path(), file, bucket_, "/flat/",
                                       [](const vrixcli::WalkState& s) { return s.totals.files >= 100; });
  ::kill(pid, SIGKILL);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  Emu().SetLatencyMs(0);
  ASSERT_TRUE(saved);
  ASSERT_TRUE(WIFSIGNALED(wstatus)) << "killed before it finished";
  ProcessResult resumed = Run({"--jobs", "8", "--json", "du", "/flat", "--checkpoint", file});
  ASSERT_EQ(resumed.exit_status, 0) << resumed.err;
  const Json::Value got = ParseLine(Lines(resumed.out).at(0));
  EXPECT_EQ(got["files"], want["files"]);
  EXPECT_EQ(got["dirs"], want["dirs"]);
  EXPECT_EQ(got["bytes"], want["bytes"]);
}

// The paths of the complete JSON lines of `text`; a line cut short by a
// kill is left out.
std::set<std::string> UrlPaths(const std::string& text) {
  std::set<std::string> paths;
  std::vector<std::string> lines = Lines(text);
  // A kill can cut the last line mid-write, so when the text does not end in a newline its last
  // line is dropped.
  if (!text.empty() && text.back() != '\n') lines.pop_back();
  for (const std::string& line : lines) {
    Json::Value v = ParseLine(line);
    // Every complete line must carry an http URL.
    EXPECT_NE(v["url"].asString().find("http://"), std::string::npos) << line;
    paths.insert(v["path"].asString());
  }
  return paths;
}

TEST_F(CliWalk, InterruptedWalksSaveAndResumeToTheSameResult) {
  for (int d = 0; d < 30; ++d) {
    for (int f = 0; f < 4; ++f) {
      Emu().PutFile(bucket_, "/d" + std::to_string(100 + d) + "/f" + std::to_string(f), "x");
    }
  }
  ProcessResult full = Run({"--json", "urls"});
  ASSERT_EQ(full.exit_status, 0) << full.err;
  const std::set<std::string> want = UrlPaths(full.out);
  ASSERT_EQ(want.size(), 120u);

  struct Case {
    const char* name;
    int signo;
  };
  // SIGKILL allows no save at the end; SIGTERM and SIGINT go through the handler. All three must
  // leave a checkpoint that resumes.
  for (const Case& c : {Case{"SIGKILL", SIGKILL}, Case{"SIGTERM", SIGTERM}, Case{"SIGINT", SIGINT}}) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.path() + "/urls.ckpt";
    const std::string first_out = dir_.path() + "/first.out";
    // The first run's standard output goes to first_out, which is read after the run has been
    // stopped.
    Emu().SetLatencyMs(20);
    pid_t pid = SpawnVrix({"--config", conf_, "--no-progress", "--jobs", "4", "--json", "urls",
                       "--checkpoint", file, "--checkpoint-every", "0"},
                      first_out);
    ASSERT_GT(pid, 0);
    const bool saved = WaitForCheckpoint(dir_.path(), file, bucket_, "/",
                                         [](const vrixcli::WalkState& s) { return s.totals.files >= 30; });
    ::kill(pid, c.signo);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    Emu().SetLatencyMs(0);
    ASSERT_TRUE(saved);
    if (c.signo == SIGKILL) {
      ASSERT_TRUE(WIFSIGNALED(wstatus));
    } else {
      // The handler saves where the walk stands and ends it with 128 + signal.
      ASSERT_TRUE(WIFEXITED(wstatus));
      EXPECT_EQ(WEXITSTATUS(wstatus), 128 + c.signo);
    }
    ASSERT_TRUE(fs::exists(file));
    std::set<std::string> got = UrlPaths(vrixtest::ReadWholeFile(first_out));
    // The interrupted run printed only part of the files.
    EXPECT_LT(got.size(), want.size()) << "stopped part-way";

    ProcessResult resumed = Run({"--json", "urls", "--checkpoint", file});
    ASSERT_EQ(resumed.exit_status, 0) << resumed.err;
    std::set<std::string> second = UrlPaths(resumed.out);
    // The resumed run printed less than everything too, so it did not start over.
    EXPECT_LT(second.size(), want.size()) << "resumed, not started again";
    got.insert(second.begin(), second.end());
    // Together the two runs printed every file; a file printed by both counts once in the set.
    EXPECT_EQ(got, want);
    // The checkpoint is removed once the resumed walk completes.
    EXPECT_FALSE(fs::exists(file));
  }
}

TEST_F(CliWalk, DirectoriesSkippedBeforeAResumeLeaveTheResultPartial) {
  for (int d = 0; d < 30; ++d) {
    for (int f = 0; f < 4; ++f) {
      // Each file is 2 bytes, so the 116 files outside /d100/ total 232 bytes.
      Emu().PutFile(bucket_, "/d" + std::to_string(100 + d) + "/f" + std::to_string(f), "xy");
    }
  }
  vrixemu::Fault fault;
  fault.api = kListApi;
  fault.bucket = bucket_;
  fault.path = "/d100/";
  fault.status = 500;
  fault.count = 1000;
  Emu().AddFault(fault);
  const std::string file = dir_.path() + "/partial.ckpt";
  Emu().SetLatencyMs(20);
  pid_t pid = SpawnVrix({"--config", conf_, "--no-progress", "--retries", "0", "--jobs", "2", "du",
                     "--keep-going", "--checkpoint", file, "--checkpoint-every", "0"});
  ASSERT_GT(pid, 0);
  // Waits until /d100/ is recorded as failed and at least 20 files are counted.
  const bool saved = WaitForCheckpoint(dir_.path(), file, bucket_, "/", [](const vrixcli::WalkState& s) {
    return !s.failed_dirs.empty() && s.totals.files >= 20;
  });
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  Emu().SetLatencyMs(0);
  ASSERT_TRUE(saved);
  // The fault is gone before the resume, yet /d100/ stays failed: the resumed walk takes the
  // failure from the checkpoint instead of listing the directory again.
  Emu().ClearFaults();

  ProcessResult r = Run({"--json", "du", "--keep-going", "--checkpoint", file});
  EXPECT_EQ(r.exit_status, 2) << r.err;
  Json::Value v = ParseLine(Lines(r.out).at(0));
  EXPECT_TRUE(v["partial"].asBool());
  ASSERT_EQ(v["failed_dirs"].size(), 1u);
  EXPECT_EQ(v["failed_dirs"][0].asString(), "/d100/");
  EXPECT_EQ(v["files"].asUInt64(), 116u);
  EXPECT_EQ(v["bytes"].asUInt64(), 232u);
}

// A checkpoint of du from "/a/" in this bucket; each run below differs in path, command or bucket
// and must be refused with 64, leaving the file in place.
TEST_F(CliWalk, CheckpointOfAnotherWalkIsRefused) {
  Emu().PutFile(bucket_, "/a/f", "1");
  const std::string file = dir_.path() + "/other.ckpt";
  vrixcli::WalkState state;
  state.command = "du";
  std::string error;
  ASSERT_TRUE(vrixcli::WriteCheckpoint(
      file, vrixcli::Checkpoint{bucket_, "/a/", vrixcli::SerializeWalkState(state)}, &error));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
  };
  for (const Case& c : {Case{"another path", {"du", "/", "--checkpoint", file}, 64},
                        Case{"another command", {"count", "/a", "--checkpoint", file}, 64}}) {
    SCOPED_TRACE(c.name);
    ProcessResult r = Run(c.args);
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fs::exists(file)) << "a refused file is left alone";
  }
  vrixtest::TempDir other;
  // Same command and path, but a config for another bucket.
  ProcessResult r = Vrix({"--config", WriteConfig(other, "another-bucket"), "du", "/a", "--checkpoint", file});
  EXPECT_EQ(r.exit_status, 64) << r.err;
}

TEST_F(CliWalk, ProgressOnATerminalOnly) {
  SeedTree();
  // On a terminal, progress goes to standard error only, and standard output keeps the bare count,
  // 10 for the seeded tree.
  ProcessResult r = VrixOnTerminal({"--config", conf_, "count"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "10\n") << "progress never on standard output";
  EXPECT_NE(r.err.find("files"), std::string::npos) << r.err;
  // Run passes --no-progress and is not on a terminal, so standard error stays empty.
  r = Run({"count"});
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace clitest

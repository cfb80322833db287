// vrix end to end on what it prints and leaves behind: paths as users mean
// them (ls of a file, a folder as destination, the -r hint), times in ISO
// 8601 checked against date(1), the records of every command with --json
// read by Python's json module, and the log, stats and metrics files of a
// run, the metrics read by Prometheus's own parser.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <json/json.h>

#include "cli_env.h"

namespace clitest {
namespace {

using vrixtest::ProcessOptions;
using vrixtest::ProcessResult;
using vrixtest::RunProcess;

// Debian's interpreter: the one the prometheus_client package is for.
constexpr char kPython[] = "/usr/bin/python3";

// Splits on '\n' with std::getline, so a final newline adds no empty line and "a\nb" gives two
// lines; empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A time as date(1) writes it: ISO 8601 to the second with the zone's
// offset ("+05:30"), or in UTC with a "Z".
std::string DateOracle(std::int64_t seconds, const std::string& tz, bool utc) {
  // TZ is set in the child's environment so date(1) prints the same zone vrix is run with, and the
  // expected strings never come from this process's own clock settings.
  ProcessOptions options;
  options.env["TZ"] = tz;
  std::vector<std::string> argv{"/bin/date"};
  if (utc) argv.push_back("-u");
  argv.push_back("-d");
  argv.push_back("@" + std::to_string(seconds));
  // %:z prints the offset with a colon (+05:30), matching the ISO 8601 form vrix is held to; with
  // -u the literal Z replaces it.
  argv.push_back(utc ? "+%Y-%m-%dT%H:%M:%SZ" : "+%Y-%m-%dT%H:%M:%S%:z");
  ProcessResult r = RunProcess(argv, options);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // Keeps only the first line, dropping date's trailing newline; if there is no newline, find
  // gives npos and the whole output is kept.
  return r.out.substr(0, r.out.find('\n'));
}

// Every line of `out` read by Python's json module; the lines that are not
// one JSON object each, with the reason (empty when all are).
std::string NotJsonLines(const std::string& out) {
  ProcessOptions options;
  options.input = out;
  // The script reads raw bytes and decodes each line as strict UTF-8, so a record holding an
  // unescaped non-UTF-8 byte is reported, not silently accepted; a JSON array or number on a line
  // also counts as bad.
  ProcessResult r = RunProcess(
      {kPython, "-c",
       "import json, sys\n"
       "bad = 0\n"
       "for n, line in enumerate(sys.stdin.buffer.read().split(b'\\n')[:-1]):\n"
       "    try:\n"
       "        v = json.loads(line.decode('utf-8'))\n"
       "        assert isinstance(v, dict), 'not an object'\n"
       "    except Exception as e:\n"
       "        print('line %d: %r: %s' % (n + 1, line, e)); bad += 1\n"
       "sys.exit(1 if bad else 0)\n"},
      options);
  // Success needs both a zero exit and no printed report; anything else is returned whole, with
  // the exit status, so the EXPECT_EQ against "" shows every bad line.
  if (r.exit_status == 0 && r.out.empty()) return "";
  return r.out + r.err + " (exit " + std::to_string(r.exit_status) + ")";
}

Json::Value ParseJson(const std::string& line) {
  Json::Value v;
  Json::CharReaderBuilder builder;
  // strictRoot makes the parse fail unless the root is an array or object, so a bare string or
  // number in the output is caught here too.
  builder["strictRoot"] = true;
  std::string errors;
  std::istringstream in(line);
  // A failed parse is recorded as a test failure but still returns the partly filled value, so
  // callers read missing keys as null rather than crashing.
  EXPECT_TRUE(Json::parseFromStream(builder, in, &v, &errors)) << line << ": " << errors;
  return v;
}

class CliRecords : public CliBucketTest {
 protected:
  void SetUp() override {
    CliBucketTest::SetUp();
    // Faults are cleared before each test so none added earlier applies to this test's runs.
    Emu().ClearFaults();
  }
  // Every run gets the test's config, no progress output and one retry; TZ defaults to UTC0, and
  // cwd is the temporary folder so relative local paths such as "loc" or "newdir/" resolve inside
  // it.
  ProcessResult Run(const std::vector<std::string>& args, const std::string& tz = "UTC0") {
    std::vector<std::string> all{"--config", conf_, "--no-progress", "--retries", "1"};
    all.insert(all.end(), args.begin(), args.end());
    ProcessOptions options;
    options.env["TZ"] = tz;
    options.cwd = dir_.path();
    return Vrix(all, options);
  }
};

// ---- the rows of paths and times ----------------------------------------------

struct Row {
  const char* name;
  std::vector<std::string> args;
  int exit_status;
  // What else must hold, given the run and the test's folder.
  std::function<void(const ProcessResult&, const std::string& dir)> check;
};

TEST_F(CliRecords, PathsAndTimesAsUsersMeanThem) {
  // A half-hour zone shows the offset is the zone's, not a whole hour.
  const std::string tz = "XST-5:30";
  // Seconds since the epoch, stored as the file's mtime metadata; both expected strings are
  // produced by date(1) from this value rather than written out here.
  const std::int64_t mtime = 1797546837;
  const std::string local_time = DateOracle(mtime, tz, false);
  const std::string utc_time = DateOracle(mtime, tz, true);
  // 25 characters is "YYYY-MM-DDTHH:MM:SS" (19) plus a "+05:30" offset (6); a whole-hour or Z form
  // would have another length.
  ASSERT_EQ(local_time.size(), 25u) << local_time;
  Emu().PutFile(bucket_, "/www/p1.html", "<p>1</p>");
  Emu().PutFile(bucket_, "/www/p2.html", "<p>2</p>");
  Emu().PutFile(bucket_, "/in/a.txt", "aaa");
  Emu().PutFile(bucket_, "/in/b.txt", "bbb");
  Emu().MakeDir(bucket_, "/moved");
  Emu().MakeDir(bucket_, "/tree2");
  Emu().PutFile(bucket_, "/tree2/x", "x");
  Emu().PutFile(bucket_, "/f.txt", "12345");
  // Setting mtime through vrix itself makes the later ls and stat rows read a time vrix wrote.
  ASSERT_EQ(Run({"meta", "set", "/f.txt", "mtime=" + std::to_string(mtime)}).exit_status, 0);
  ASSERT_EQ(::mkdir((dir_.path() + "/loc").c_str(), 0755), 0);
  dir_.WriteFile("loc/one.txt", "one");
  ASSERT_EQ(::mkdir((dir_.path() + "/have").c_str(), 0755), 0);

  // Rows run in order against one bucket and one folder, so later rows see earlier effects: both
  // mv rows move into the same /moved.
  const std::vector<Row> rows = {
      {"ls of a file lists the file", {"ls", "/f.txt"}, 0,
       [](const ProcessResult& r, const std::string&) { EXPECT_EQ(r.out, "/f.txt\n"); }},
      {"ls -l of a file: type, size, local time, path", {"ls", "-l", "/f.txt"}, 0,
       [&](const ProcessResult& r, const std::string&) {
         // Columns are separated by two spaces: type, size in bytes, time, path.
         EXPECT_EQ(r.out, "file  5  " + local_time + "  /f.txt\n");
       }},
      {"ls -l has a time column, - where a file has none", {"ls", "-l", "/"}, 0,
       [&](const ProcessResult& r, const std::string&) {
         std::vector<std::string> lines = Lines(r.out);
         EXPECT_NE(std::find(lines.begin(), lines.end(), "file  5  " + local_time + "  /f.txt"),
                   lines.end())
             << r.out;
         // The time column is 25 wide, so a folder shows "-" followed by 24 spaces to keep the
         // path column aligned with file rows.
         const std::string blank(local_time.size() - 1, ' ');
         // "dir" is padded to the width of "file", and folders are listed with a trailing slash.
         EXPECT_NE(std::find(lines.begin(), lines.end(), "dir   -  -" + blank + "  /www/"),
                   lines.end())
             << r.out;
       }},
      {"ls -l --utc shows UTC", {"--utc", "ls", "-l", "/f.txt"}, 0,
       [&](const ProcessResult& r, const std::string&) {
         // --utc is a global flag placed before the command, and it switches the column to the Z
         // form.
         EXPECT_EQ(r.out, "file  5  " + utc_time + "  /f.txt\n");
       }},
      {"ls --json of a file", {"--json", "ls", "-l", "/f.txt"}, 0,
       [&](const ProcessResult& r, const std::string&) {
         // JSON times are always UTC even though the run's TZ is the half-hour zone.
         EXPECT_EQ(r.out, "{\"path\":\"/f.txt\",\"type\":\"file\",\"size\":5,\"mtime\":\"" +
                              utc_time + "\"}\n");
       }},
      {"stat shows the time in ISO 8601, not raw seconds", {"stat", "/f.txt"}, 0,
       [&](const ProcessResult& r, const std::string&) {
         EXPECT_NE(r.out.find("mtime: " + local_time + "\n"), std::string::npos) << r.out;
         // The raw seconds must not appear anywhere in the human output, not only in the mtime
         // line.
         EXPECT_EQ(r.out.find(std::to_string(mtime)), std::string::npos) << r.out;
       }},
      {"stat --json: RFC 3339 in UTC, the raw value kept", {"--json", "stat", "/f.txt"}, 0,
       [&](const ProcessResult& r, const std::string&) {
         Json::Value v = ParseJson(r.out);
         EXPECT_EQ(v["mtime"].asString(), utc_time);
         // The metadata value keeps the raw seconds as a string, next to the formatted top-level
         // mtime.
         EXPECT_EQ(v["meta"]["mtime"].asString(), std::to_string(mtime));
         EXPECT_EQ(v["type"].asString(), "file");
         EXPECT_EQ(v["size"].asUInt64(), 5u);
       }},
      {"get into a folder path that does not exist makes it",
       {"get", "/www/p1.html", "newdir/"}, 0,
       [](const ProcessResult&, const std::string& dir) {
         // The trailing slash marks a folder: it is created and the file keeps its remote name.
         EXPECT_EQ(vrixtest::ReadWholeFile(dir + "/newdir/p1.html"), "<p>1</p>");
       }},
      {"get into an existing folder keeps the name", {"get", "/www/p2.html", "have"}, 0,
       [](const ProcessResult&, const std::string& dir) {
         EXPECT_EQ(vrixtest::ReadWholeFile(dir + "/have/p2.html"), "<p>2</p>");
       }},
      {"mv into a folder written with a slash", {"mv", "/in/a.txt", "/moved/"}, 0,
       [](const ProcessResult&, const std::string&) {
         // The lambda captures nothing, so the bucket is named through the running test's name.
         EXPECT_EQ(Emu().FileContent(::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                     "/moved/a.txt"),
                   std::optional<std::string>("aaa"));
       }},
      {"mv onto an existing folder moves into it", {"mv", "/in/b.txt", "/moved"}, 0,
       [](const ProcessResult&, const std::string&) {
         EXPECT_EQ(Emu().FileContent(::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                     "/moved/b.txt"),
                   std::optional<std::string>("bbb"));
       }},
      {"put of a folder suggests -r", {"put", "loc", "/x"}, 1,
       [](const ProcessResult& r, const std::string&) {
         // The expected message names the -r form of the same command, not just the failure.
         EXPECT_NE(r.err.find("is a directory (put -r"), std::string::npos) << r.err;
       }},
      {"get of a folder suggests -r", {"get", "/www", "x"}, 1,
       [](const ProcessResult& r, const std::string& dir) {
         EXPECT_NE(r.err.find("(get -r"), std::string::npos) << r.err;
         struct stat st {};
         // lstat, not stat, so that even a dangling link or an empty file at x counts as something
         // left behind.
         EXPECT_NE(::lstat((dir + "/x").c_str(), &st), 0) << "nothing is left behind";
       }},
      {"rm of a folder suggests -r", {"rm", "/tree2"}, 1,
       [](const ProcessResult& r, const std::string&) {
         EXPECT_NE(r.err.find("is a directory (rm -r"), std::string::npos) << r.err;
         // The refused rm must leave the folder's content in place.
         EXPECT_TRUE(Emu().FileContent(
             ::testing::UnitTest::GetInstance()->current_test_info()->name(), "/tree2/x"));
       }},
  };
  for (const Row& row : rows) {
    // SCOPED_TRACE tags every failure inside this iteration with the row's name.
    SCOPED_TRACE(row.name);
    ProcessResult r = Run(row.args, tz);
    // The exit status is only an EXPECT, so the row's own check still runs and reports on a wrong
    // status.
    EXPECT_EQ(r.exit_status, row.exit_status) << r.err;
    row.check(r, dir_.path());
  }
}

// A destination name is the remote's last name and nothing else: a link
// planted under it in the folder is not followed.
TEST_F(CliRecords, GetIntoAFolderDoesNotFollowAPlantedLink) {
  Emu().PutFile(bucket_, "/www/p1.html", "<p>1</p>");
  ASSERT_EQ(::mkdir((dir_.path() + "/into").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir_.path() + "/elsewhere").c_str(), 0755), 0);
  const std::string victim = dir_.WriteFile("elsewhere/victim", "keep");
  // The link sits at exactly the name get would write, pointing outside the destination folder.
  ASSERT_EQ(::symlink(victim.c_str(), (dir_.path() + "/into/p1.html").c_str()), 0);
  ProcessResult r = Run({"get", "/www/p1.html", "into/"});
  // The target's bytes are checked first: writing through the link would overwrite "keep".
  EXPECT_EQ(vrixtest::ReadWholeFile(victim), "keep");
  // The planted name makes the get fail with status 1, and the message names the file.
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE(r.err.find("p1.html"), std::string::npos) << r.err;
}

// ---- every command's --json ---------------------------------------------------

TEST_F(CliRecords, EveryCommandWithJsonPrintsOnlyJsonLines) {
  // Skipped, not failed, when the interpreter is absent, since every command's output is validated
  // by Python.
  if (::access(kPython, X_OK) != 0) GTEST_SKIP() << kPython << " is missing";
  // Names that are not UTF-8 and names with quotes and control bytes must
  // come out as JSON all the same.
  Emu().PutFile(bucket_, "/d/plain.txt", "hello");
  Emu().PutFile(bucket_, std::string("/d/bad\xff\xfe.bin"), "xx");
  Emu().PutFile(bucket_, "/d/q\"uote\\\x01.txt", "q");
  Emu().MakeDir(bucket_, "/d/sub");
  dir_.WriteFile("up.txt", "upload me");
  ASSERT_EQ(::mkdir((dir_.path() + "/tree").c_str(), 0755), 0);
  dir_.WriteFile("tree/t1", "t1");
  const std::string profiles =
      dir_.WriteFile("profiles.ini", "[default]\nbucket = b\n[profile t\xff\"x]\nbucket = c\n");
  const std::string other = bucket_ + "-json";
  // A second bucket whose name seeds the bucket create, set and rm commands below.
  Emu().AddBucket(other);

  struct Command {
    std::vector<std::string> args;
    const char* summary;  // the command a summary record ends it for; null: none
  };
  // The order matters: put makes /up/up.txt and mkdir makes /made before mv uses both; meta set
  // acts on the moved file; the dry run comes before the real rm -r; rmdir follows the rm that
  // empties /made; copy makes the local "copied" that check reads.
  const std::vector<Command> commands = {
      {{"ls", "/d"}, nullptr},
      {{"ls", "-l", "-R", "/"}, nullptr},
      {{"ls", "/d/plain.txt"}, nullptr},
      {{"stat", "/d/plain.txt"}, nullptr},
      {{"du", "--depth", "1", "/"}, nullptr},
      {{"count", "/"}, nullptr},
      {{"urls", "/d"}, nullptr},
      {{"bucket", "ls"}, nullptr},
      {{"bucket", "info"}, nullptr},
      {{"--config", profiles, "config", "profiles"}, nullptr},
      {{"put", "up.txt", "/up/"}, "put"},
      {{"put", "-r", "tree", "/tree"}, "put"},
      {{"get", "/d/plain.txt", "got/"}, "get"},
      {{"get", "-r", "/d", "gotd"}, "get"},
      {{"mkdir", "/made"}, "mkdir"},
      {{"mv", "/up/up.txt", "/made/"}, "mv"},
      {{"meta", "set", "/made/up.txt", "k=v"}, "meta set"},
      {{"rm", "--dry-run", "-r", "/tree"}, "rm"},
      {{"rm", "-r", "/tree"}, "rm"},
      {{"rm", "/made/up.txt"}, "rm"},
      {{"rmdir", "/made"}, "rmdir"},
      {{"sync", "tree2", "vrix:/synced"}, "sync"},
      {{"copy", "vrix:/d", "copied"}, "copy"},
      {{"check", "vrix:/d", "copied"}, "check"},
      {{"bucket", "create", other + "-new"}, "bucket create"},
      {{"bucket", "set", other + "-new", "acl=0"}, "bucket set"},
      {{"bucket", "rm", other + "-new"}, "bucket rm"},
      // A failure is a record too: the summary says so.
      {{"rm", "/no/such"}, "rm"},
  };
  // tree2 is the local source of the sync command and must exist before the loop.
  ASSERT_EQ(::mkdir((dir_.path() + "/tree2").c_str(), 0755), 0);
  dir_.WriteFile("tree2/s", "s");
  for (const Command& c : commands) {
    std::vector<std::string> args{"--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    ProcessResult r = Run(args);
    // Only the last command, rm of a missing path, may fail.
    EXPECT_TRUE(r.exit_status == 0 || c.args.back() == "/no/such") << r.err;
    EXPECT_FALSE(r.out.empty());
    EXPECT_EQ(NotJsonLines(r.out), "");
    // One spacing: compact objects, as Python writes them with separators
    // (',', ':').
    for (const std::string& line : Lines(r.out)) {
      // Looks for the spaced separators ": " after a key and ", \"" before one; either would mean
      // the output is not compact.
      EXPECT_EQ(line.find("\": "), std::string::npos) << line;
      EXPECT_EQ(line.find(", \""), std::string::npos) << line;
    }
    const std::vector<std::string> lines = Lines(r.out);
    // An empty output already failed above; the summary check needs a last line.
    if (lines.empty()) continue;
    const Json::Value last = ParseJson(lines.back());
    if (c.summary != nullptr) {
      EXPECT_EQ(last["action"].asString(), "summary") << lines.back();
      EXPECT_EQ(last["command"].asString(), c.summary) << lines.back();
      // The summary's exit_status must equal the process's, which for the failing rm is nonzero.
      EXPECT_EQ(last["exit_status"].asInt(), r.exit_status);
    } else {
      // Commands that only report data end with a data record, which carries no action key.
      EXPECT_FALSE(last.isMember("action")) << lines.back();
    }
  }
  // get to standard output: the file's bytes alone, no record after them.
  ProcessResult cat = Run({"--json", "get", "/d/plain.txt", "-"});
  EXPECT_EQ(cat.exit_status, 0) << cat.err;
  EXPECT_EQ(cat.out, "hello");
  // The names that are not UTF-8 read back byte for byte as their Latin-1
  // reading, and the listing records share one vocabulary.
  ProcessResult ls = Run({"--json", "ls", "/d"});
  std::set<std::string> paths;
  for (const std::string& line : Lines(ls.out)) {
    const Json::Value v = ParseJson(line);
    // Paths are gathered in a set, so the checks below do not depend on listing order.
    paths.insert(v["path"].asString());
    EXPECT_TRUE(v["type"].asString() == "file" || v["type"].asString() == "dir") << line;
  }
  EXPECT_TRUE(paths.count("/d/bad\xc3\xbf\xc3\xbe.bin")) << ls.out;
  EXPECT_TRUE(paths.count("/d/q\"uote\\\x01.txt")) << ls.out;
  // A folder's path carries a trailing slash in JSON as in text output.
  EXPECT_TRUE(paths.count("/d/sub/")) << ls.out;
}

// The summary's figures are the run's: a put of one file, a sync that
// deletes one, a failure.
TEST_F(CliRecords, SummaryRecordsCountWhatWasDone) {
  dir_.WriteFile("one.txt", "12345");
  ProcessResult put = Run({"--json", "put", "one.txt", "/s/"});
  ASSERT_EQ(put.exit_status, 0) << put.err;
  std::vector<std::string> lines = Lines(put.out);
  // Exactly two lines: one upload event and then the summary.
  ASSERT_EQ(lines.size(), 2u) << put.out;
  const Json::Value event = ParseJson(lines[0]);
  EXPECT_EQ(event["action"].asString(), "upload");
  EXPECT_EQ(event["to"].asString(), "/s/one.txt");
  EXPECT_EQ(event["bytes"].asUInt64(), 5u);
  const Json::Value summary = ParseJson(lines[1]);
  // copied counts files and bytes counts their size: one file of 5 bytes.
  EXPECT_EQ(summary["copied"].asUInt64(), 1u);
  EXPECT_EQ(summary["bytes"].asUInt64(), 5u);
  EXPECT_EQ(summary["failed"].asUInt64(), 0u);
  EXPECT_FALSE(summary["dry_run"].asBool());

  ProcessResult missing = Run({"--json", "get", "/s/none", "here"});
  EXPECT_EQ(missing.exit_status, 1);
  lines = Lines(missing.out);
  // A get of a missing file prints only the summary, with no event before it.
  ASSERT_EQ(lines.size(), 1u) << missing.out;
  EXPECT_EQ(ParseJson(lines[0])["failed"].asUInt64(), 1u);
  EXPECT_EQ(ParseJson(lines[0])["copied"].asUInt64(), 0u);
}

// ---- log, stats and metrics ---------------------------------------------------

// The figures of a metrics file as Prometheus's parser reads them:
// "NAME{command=C} VALUE" lines, sorted; or why they could not be read.
std::string ParsedMetrics(const std::string& path, bool* skipped) {
  *skipped = false;
  // Probing the import first lets a missing module skip the test instead of failing it.
  ProcessResult probe = RunProcess({kPython, "-c", "import prometheus_client.parser"});
  if (probe.exit_status != 0) {
    *skipped = true;
    return "";
  }
  // Each family must be a gauge with HELP text; samples print as name, command label and the float
  // repr, so 7 bytes shows as "7.0", and lines are sorted to compare in a fixed order.
  ProcessResult r = RunProcess(
      {kPython, "-c",
       "import sys\n"
       "from prometheus_client.parser import text_string_to_metric_families\n"
       "out = []\n"
       "for family in text_string_to_metric_families(open(sys.argv[1]).read()):\n"
       "    assert family.type == 'gauge', family\n"
       "    assert family.documentation, family\n"
       "    for s in family.samples:\n"
       "        out.append('%s{command=%s} %r' % (s.name, s.labels['command'], s.value))\n"
       "print('\\n'.join(sorted(out)))\n",
       path});
  // A parse error here means the file is not valid exposition text.
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return r.out;
}

TEST_F(CliRecords, MetricsFileReadsInPrometheusParser) {
  dir_.WriteFile("m.txt", "1234567");
  const std::string metrics = dir_.path() + "/vrix.prom";
  const std::string stats = dir_.path() + "/stats.json";
  // An older file is replaced whole.
  dir_.WriteFile("vrix.prom", "garbage that is not metrics\n");
  ProcessResult r = Run({"--metrics-file", metrics, "--stats", stats, "put", "m.txt", "/m/"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  bool skipped = false;
  std::string parsed = ParsedMetrics(metrics, &skipped);
  if (skipped) GTEST_SKIP() << kPython << " or its prometheus_client module is missing";
  std::vector<std::string> lines = Lines(parsed);
  // Sorted like the parser's output; duration and start time vary between runs, so only their
  // prefix is fixed.
  const std::vector<std::string> want_prefix = {
      "vrix_run_bytes{command=put} 7.0",
      "vrix_run_deletes{command=put} 0.0",
      "vrix_run_duration_seconds{command=put} ",
      "vrix_run_exit_status{command=put} 0.0",
      "vrix_run_failures{command=put} 0.0",
      "vrix_run_files{command=put} 1.0",
      "vrix_run_retries{command=put} 0.0",
      "vrix_run_start_time_seconds{command=put} ",
  };
  // Exactly eight samples, all labelled with the put command.
  ASSERT_EQ(lines.size(), want_prefix.size()) << parsed;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // rfind(prefix, 0) == 0 is a starts-with test.
    EXPECT_EQ(lines[i].rfind(want_prefix[i], 0), 0u) << lines[i];
  }
  const Json::Value s = ParseJson(vrixtest::ReadWholeFile(stats));
  EXPECT_EQ(s["command"].asString(), "put");
  EXPECT_EQ(s["files"].asUInt64(), 1u);
  EXPECT_EQ(s["bytes"].asUInt64(), 7u);
  EXPECT_EQ(s["exit_status"].asInt(), 0);

  // A failing run with retries: counted, and its exit status is the run's.
  vrixemu::Fault fault;
  fault.api = "/api/vrix_get_meta";
  fault.kind = vrixemu::FaultKind::kStatus;
  fault.status = 503;
  // 100 refusals outlast the single retry Run allows, so stat fails after one retry, which the
  // retries gauge must count.
  fault.count = 100;
  Emu().AddFault(fault);
  r = Run({"--metrics-file", metrics, "stat", "/m/m.txt"});
  // Cleared right after the run so the next runs see a working emulator.
  Emu().ClearFaults();
  EXPECT_EQ(r.exit_status, 1);
  // skipped was already false for this test, so it is not checked again.
  parsed = ParsedMetrics(metrics, &skipped);
  EXPECT_NE(parsed.find("vrix_run_exit_status{command=stat} 1.0"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("vrix_run_failures{command=stat} 1.0"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("vrix_run_retries{command=stat} 1.0"), std::string::npos) << parsed;
  // A run that ends before any request (a profile that is not there) still
  // leaves its figures, so a monitor never reads an older run's as this one's.
  r = Run({"--metrics-file", metrics, "--profile", "nosuch", "ls", "/"});
  // The missing profile ends the run before any request, with status 78.
  EXPECT_EQ(r.exit_status, 78) << r.err;
  parsed = ParsedMetrics(metrics, &skipped);
  EXPECT_NE(parsed.find("vrix_run_exit_status{command=ls} 78.0"), std::string::npos) << parsed;
  // Nothing of the temporary files is left beside it.
  DIR* d = ::opendir(dir_.path().c_str());
  ASSERT_NE(d, nullptr);
  // Any entry containing ".vrix.prom" other than the metrics file itself would be a leftover
  // temporary file.
  for (dirent* e; (e = ::readdir(d)) != nullptr;) {
    EXPECT_EQ(std::string(e->d_name).find(".vrix.prom"), std::string::npos) << e->d_name;
  }
  ::closedir(d);
}

TEST_F(CliRecords, FigureFilesInAMissingFolderAreRefusedBeforeAnyRequest) {
  // The request log is emptied so the final count covers only the refused runs below.
  Emu().ClearLog();
  for (const char* flag : {"--metrics-file", "--stats"}) {
    SCOPED_TRACE(flag);
    // The file's parent folder does not exist; the run must stop with 64 and quote the flag and
    // path.
    ProcessResult r = Run({flag, dir_.path() + "/no/such/m.prom", "ls", "/"});
    EXPECT_EQ(r.exit_status, 64) << r.err;
    EXPECT_NE(r.err.find(std::string(flag) + " \""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no folder"), std::string::npos) << r.err;
  }
  // A folder given as the log file is refused with the system's "Is a directory" text.
  ProcessResult r = Run({"--log-file", dir_.path(), "ls", "/"});
  EXPECT_EQ(r.exit_status, 64) << r.err;
  EXPECT_NE(r.err.find("--log-file \"" + dir_.path() + "\": Is a directory"), std::string::npos)
      << r.err;
  // None of the refused runs may have reached the emulator.
  EXPECT_EQ(Emu().Requests().size(), 0u);
}

// Runs that share a log file append to it, each line whole: timestamp,
// process id, level, the command and the event.
TEST_F(CliRecords, LogFileLinesStayWholeAcrossConcurrentRuns) {
  // Forty files give each run enough events for concurrent writes to interleave.
  for (int i = 0; i < 40; ++i) Emu().PutFile(bucket_, "/logs/f" + std::to_string(i), "x");
  const std::string log = dir_.path() + "/vrix.log";
  // A line already in the file must survive, showing runs append rather than truncate.
  dir_.WriteFile("vrix.log", "an older line\n");
  constexpr int kRuns = 4;
  std::vector<pid_t> children;
  for (int i = 0; i < kRuns; ++i) {
    // SpawnVrix returns without waiting, so the four runs overlap; it gets its config flags here
    // since Run is not used.
    children.push_back(SpawnVrix({"--config", conf_, "--no-progress", "--log-file", log, "-v",
                                  "get", "-r", "/logs", dir_.path() + "/got" + std::to_string(i)}));
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Each child must exit normally with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::vector<std::string> lines = Lines(vrixtest::ReadWholeFile(log));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "an older line");
  const std::regex shape(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \d+ (DEBUG|INFO|WARN|ERROR) get: .+)");
  std::map<std::string, int> downloads_by_pid;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // ASSERT stops at the first bad line, so one torn line is reported rather than dozens.
    ASSERT_TRUE(std::regex_match(lines[i], shape)) << lines[i];
    if (lines[i].find("\"action\":\"download\"") != std::string::npos) {
      // The timestamp is 24 characters plus a space, so the process id starts at index 25 and ends
      // at the next space.
      ++downloads_by_pid[lines[i].substr(25, lines[i].find(' ', 25) - 25)];
    }
  }
  // Four distinct process ids show every run wrote its own lines.
  ASSERT_EQ(downloads_by_pid.size(), static_cast<std::size_t>(kRuns));
  // Each run downloaded all 40 files, so each id must have 40 download events.
  for (const auto& [pid, n] : downloads_by_pid) EXPECT_EQ(n, 40) << pid;
}

TEST_F(CliRecords, LogFileIsNotFollowedThroughALink) {
  const std::string target = dir_.WriteFile("target", "keep");
  const std::string link = dir_.path() + "/link.log";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // A log path that is a symbolic link is refused with 64 before anything is written.
  ProcessResult r = Run({"--log-file", link, "ls", "/"});
  EXPECT_EQ(r.exit_status, 64);
  EXPECT_NE(r.err.find("symbolic link"), std::string::npos) << r.err;
  // The link's target keeps its bytes, so nothing was appended through the link.
  EXPECT_EQ(vrixtest::ReadWholeFile(target), "keep");
}

}  // namespace
}  // namespace clitest

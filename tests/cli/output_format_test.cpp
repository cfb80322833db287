// What vrix prints, end to end against the emulator: one vocabulary in
// text and JSON, ls -l columns, -h sizes, and a progress meter that never
// breaks a line of output on a shared terminal.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "cli_env.h"

namespace clitest {
namespace {

using vrixtest::ProcessResult;

class CliOutput : public CliBucketTest {
 protected:
  ProcessResult Run(const std::vector<std::string>& args) { return RunVrix({}, args); }
};

Json::Value ParseJson(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(text);
  EXPECT_TRUE(Json::parseFromStream(builder, in, &v, &errors)) << text << errors;
  return v;
}

TEST_F(CliOutput, StatSaysFileOrDirInTextAndJson) {
  Emu().PutFile(bucket_, "/s/f", "12345");
  Emu().MakeDir(bucket_, "/s/d");
  ASSERT_EQ(Run({"meta", "set", "/s/f", "color=blue", "owner=zoe"}).exit_status, 0);
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"stat", "/s/f"}, "path: /s/f\ntype: file\nsize: 5\nmeta.color: blue\nmeta.owner: zoe\n"},
      {{"stat", "/s/f", "--json"},
       "{\"path\":\"/s/f\",\"type\":\"file\",\"size\":5,\"meta\":{\"color\":\"blue\",\"owner\":\"zoe\"}}\n"},
      {{"stat", "s/d"}, "path: /s/d/\ntype: dir\nsize: 0\n"},
      {{"--json", "stat", "/s/d/"}, "{\"path\":\"/s/d/\",\"type\":\"dir\",\"size\":0}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    ProcessResult r = Run(c.args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(CliOutput, BucketsInOurOwnNames) {
  const std::string other = bucket_ + "-open";
  Emu().AddBucket(other);
  ASSERT_EQ(Run({"bucket", "set", other, "acl=1"}).exit_status, 0);
  ASSERT_EQ(Run({"bucket", "set", bucket_, "acl=0"}).exit_status, 0);

  ProcessResult r = Run({"--json", "bucket", "info"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"name\":\"" + bucket_ + "\",\"acl\":0,\"signed_downloads\":true}\n");
  r = Run({"bucket", "info", other});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "name: " + other + "\nacl: 1\nsigned_downloads: false\n");

  r = Run({"bucket", "ls", "--json"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  int seen = 0;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    Json::Value b = ParseJson(line);
    for (const std::string& key : b.getMemberNames()) {
      EXPECT_TRUE(key == "name" || key == "acl" || key == "signed_downloads" || key == "service")
          << line;
    }
    if (b["name"].asString() == other) {
      ++seen;
      EXPECT_EQ(b["acl"].asInt(), 1);
      EXPECT_FALSE(b["signed_downloads"].asBool());
    }
  }
  EXPECT_EQ(seen, 1) << r.out;
}

TEST_F(CliOutput, CountsSayOneDirAndOneFile) {
  Emu().PutFile(bucket_, "/p/q/f", "abc");
  Emu().PutFile(bucket_, "/two/a", "1");
  Emu().PutFile(bucket_, "/two/b", "2");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"du", "/p"}, "1 file  1 dir  3 B (3 bytes)  /p/\n"},
      {{"du", "/p/q"}, "1 file  0 dirs  3 B (3 bytes)  /p/q/\n"},
      {{"du", "/two"}, "2 files  0 dirs  2 B (2 bytes)  /two/\n"},
      {{"du", "--depth", "1", "/p"},
       "1 file  0 dirs  3 B (3 bytes)  /p/q/\n1 file  1 dir  3 B (3 bytes)  /p/\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    ProcessResult r = Run(c.args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(CliOutput, LongListingsAlignSizesAndHumanSizesRoundUp) {
  Emu().PutFile(bucket_, "/t/a", std::string(5, 'a'));
  Emu().PutFile(bucket_, "/t/big", std::string(3145729, 'b'));
  Emu().PutFile(bucket_, "/t/d/inner", std::string(1536, 'c'));
  Emu().PutFile(bucket_, "/t/z", "");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Global options before and after the subcommand; -h is human-readable
  // for ls and du, and --help stays help.
  const Case cases[] = {
      {{"ls", "-l", "/t"},
       "file        5  -                          /t/a\n"
       "file  3145729  -                          /t/big\n"
       "dir         -  -                          /t/d/\n"
       "file        0  -                          /t/z\n"},
      {{"--retries", "2", "ls", "-lh", "/t"},
       "file     5  -                          /t/a\n"
       "file  3.1M  -                          /t/big\n"
       "dir      -  -                          /t/d/\n"
       "file     0  -                          /t/z\n"},
      {{"ls", "-lRh", "/t", "--jobs", "2"},
       "file     5  -                          /t/a\n"
       "file  3.1M  -                          /t/big\n"
       "dir      -  -                          /t/d/\n"
       "file  1.5K  -                          /t/d/inner\n"
       "file     0  -                          /t/z\n"},
      {{"ls", "--human-readable", "/t"}, "/t/a\n/t/big\n/t/d/\n/t/z\n"},
      {{"du", "-h", "/t"}, "4 files  1 dir  3.1M  /t/\n"},
      {{"du", "/t/d", "--human-readable"}, "1 file  0 dirs  1.5K  /t/d/\n"},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    ProcessResult r = Run(c.args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  for (const char* command : {"du", "ls"}) {
    ProcessResult r = Run({command, "--help"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_NE(r.out.find(std::string("Usage: vrix ") + command), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--human-readable"), std::string::npos) << r.out;
  }
  ProcessResult r = Run({"-h"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.out.find("Usage: vrix"), std::string::npos) << "-h before a command is help";
}

TEST_F(CliOutput, LongListingsAlignPerBatchOfAThousandLines) {
  // 1001 files: the first batch of 1000 lines is aligned to its own widest
  // size, the last line on its own.
  for (int i = 0; i < 1000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/b/f%04d", i);
    Emu().PutFile(bucket_, name, std::string(i == 0 ? 1234 : 1, 'x'));
  }
  Emu().PutFile(bucket_, "/b/g", std::string(123456, 'x'));
  ProcessResult r = Run({"ls", "-l", "/b"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1001u);
  // Files without an "mtime" show "-" in a time's width.
  const std::string no_time = "-" + std::string(24, ' ');
  EXPECT_EQ(lines[0], "file  1234  " + no_time + "  /b/f0000");
  EXPECT_EQ(lines[1], "file     1  " + no_time + "  /b/f0001");
  EXPECT_EQ(lines[999], "file     1  " + no_time + "  /b/f0999");
  EXPECT_EQ(lines[1000], "file  123456  " + no_time + "  /b/g");
}

// What a terminal shows of `raw`, line by line: "\r" goes back to the
// start of the line, "ESC [ K" erases from there on, and every other byte
// is written where the cursor stands.
std::vector<std::string> ScreenLines(const std::string& raw) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
      pos = 0;
    } else if (c == '\r') {
      pos = 0;
    } else if (c == '\x1b' && raw.compare(i, 3, "\x1b[K") == 0) {
      line.resize(std::min(line.size(), pos));
      i += 2;
    } else {
      if (pos < line.size()) {
        line[pos] = c;
      } else {
        line += c;
      }
      ++pos;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

TEST_F(CliOutput, TheMeterNeverLandsInsideOutputOnASharedTerminal) {
  // 2500 lines with the meter forced on, slow enough for it to be drawn
  // between batches of ls -l and between the lines of ls.
  for (int d = 0; d < 25; ++d) {
    for (int f = 0; f < 100; ++f) {
      char name[32];
      std::snprintf(name, sizeof name, "/m/d%02d/f%03d", d, f);
      Emu().PutFile(bucket_, name, std::string(static_cast<std::size_t>(f), 'x'));
    }
  }
  // Back to the binary's settings however the test ends.
  struct SlowerPages {
    SlowerPages() {
      Emu().SetPageSize(50);
      Emu().SetLatencyMs(10);
    }
    ~SlowerPages() {
      Emu().SetLatencyMs(0);
      Emu().SetPageSize(kPageSize);
    }
  } slower;
  for (const char* flags : {"-lR", "-R"}) {
    SCOPED_TRACE(flags);
    ProcessResult piped = Run({"--no-progress", "ls", flags, "/m"});
    ASSERT_EQ(piped.exit_status, 0) << piped.err;
    std::vector<std::string> expected;
    std::istringstream in(piped.out);
    for (std::string line; std::getline(in, line);) expected.push_back(line);
    ASSERT_EQ(expected.size(), 2525u);

    ProcessResult shown = VrixOnTerminal({"--config", conf_, "--progress", "ls", flags, "/m"},
                                         /*output_too=*/true);
    ASSERT_EQ(shown.exit_status, 0) << shown.err;
    EXPECT_NE(shown.err.find("pages/s"), std::string::npos) << "the meter was drawn";
    std::vector<std::string> lines;
    for (const std::string& line : ScreenLines(shown.err)) {
      if (!line.empty()) lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      ASSERT_EQ(lines[i], expected[i]) << "line " << i;
    }
  }

  // Messages on standard error erase the meter too: count prints nothing
  // while it walks, so the meter stands on the terminal when a directory
  // whose listing stalls past the time-out is told.
  vrixemu::Fault fault;
  fault.api = "/api/vrix_list_file";
  fault.bucket = bucket_;
  fault.path = "/m/d20";
  fault.kind = vrixemu::FaultKind::kStall;
  fault.stall_ms = 3000;
  fault.count = 1;
  Emu().AddFault(fault);
  ProcessResult shown = VrixOnTerminal({"--config", conf_, "--progress", "--retries", "0",
                                        "--timeout", "1", "count", "--keep-going", "/m"},
                                       /*output_too=*/true);
  Emu().ClearFaults();
  EXPECT_EQ(shown.exit_status, 2) << shown.err;
  EXPECT_NE(shown.err.find("pages/s"), std::string::npos) << "the meter was drawn";
  std::vector<std::string> lines;
  for (const std::string& line : ScreenLines(shown.err)) {
    if (!line.empty()) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 3u) << shown.err;
  const std::string skipped = " (skipped)";
  EXPECT_EQ(lines[0].rfind("vrix: /m/d20/: ", 0), 0u) << lines[0];
  EXPECT_TRUE(lines[0].size() > skipped.size() &&
              lines[0].compare(lines[0].size() - skipped.size(), skipped.size(), skipped) == 0)
      << lines[0];
  EXPECT_EQ(lines[1], "vrix: the count is partial: 1 directory failed");
  EXPECT_EQ(lines[2], "2400");
}

}  // namespace
}  // namespace clitest

// vrix cat, get REMOTE - and put - REMOTE end to end against the emulator:
// standard input and output as the ends of a transfer.
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_env.h"

namespace clitest {
namespace {

using vrixtest::ProcessResult;

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::size_t Lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class CliStream : public CliBucketTest {
 protected:
  // vrix with the configuration, `args` as typed, and `input` on standard
  // input.
  ProcessResult RunWithInput(const std::vector<std::string>& args, const std::string& input,
                             const std::string& cwd = "") {
    std::vector<std::string> all{"--config", conf_};
    all.insert(all.end(), args.begin(), args.end());
    vrixtest::ProcessOptions options;
    options.input = input;
    options.cwd = cwd;
    // Under AddressSanitizer freed blocks stay resident in its quarantine,
    // and libcurl frees some per request (more when the peer is slow to
    // take a body), so the peak would grow with the number of parts sent.
    // Without the quarantine the peak is the memory the program holds.
    // Other builds ignore the variable.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.env["ASAN_OPTIONS"] =
        (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : std::string()) +
        "quarantine_size_mb=0";
    return Vrix(all, options);
  }
};

TEST_F(CliStream, PutFromStandardInputGoesWholeOrInPartsAsItArrives) {
  constexpr std::size_t kPart = 64 * 1024;
  struct Case {
    const char* name;
    std::size_t size;
    std::vector<std::string> args;  // as typed, REMOTE among them
    std::string remote;
    std::size_t parts;  // 0: one whole upload
  };
  // Global options before and after the subcommand.
  const Case cases[] = {
      {"empty", 0, {"put", "-", "/in/empty"}, "/in/empty", 0},
      {"small", 5, {"--jobs", "2", "put", "--part-size", "64k", "-", "/in/small"}, "/in/small", 0},
      {"exactly one part", kPart, {"put", "-", "/in/one", "--part-size", "64k"}, "/in/one", 0},
      {"one part and a byte", kPart + 1, {"put", "--part-size", "64k", "-", "in/two"}, "/in/two", 2},
      {"many parts, four jobs", 9 * kPart + 17,
       {"put", "-", "/in/many", "--jobs", "4", "--part-size", "64k"}, "/in/many", 10},
  };
  unsigned seed = 11;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = RandomBytes(c.size, seed++);
    Emu().ClearLog();
    ProcessResult r = RunWithInput(c.args, bytes);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // The one line on standard error is the summary, with the bytes sent.
    EXPECT_EQ(r.err.rfind("vrix: 1 file, ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(", 0 failed\n"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(RequestsTo("/api/vrix_multipart_upload").size(), c.parts);
    EXPECT_EQ(RequestsTo("/api/vrix_complete_multipart_upload").size(), c.parts ? 1u : 0u);
    EXPECT_EQ(RequestsTo("/api/vrix_upload").size(), c.parts ? 0u : 1u);
    std::optional<std::string> stored = Emu().FileContent(bucket_, c.remote);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(*stored == bytes) << "stored " << stored->size() << " of " << bytes.size();
  }
}

TEST_F(CliStream, DashIsTheStreamAndDotSlashDashIsTheFile) {
  vrixtest::TempDir cwd;
  cwd.WriteFile("-", "the file named dash");
  ProcessResult r = RunWithInput({"put", "-", "/d/from-stdin"}, "the stream", cwd.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(Emu().FileContent(bucket_, "/d/from-stdin"), std::optional<std::string>("the stream"));
  r = RunWithInput({"put", "./-", "/d/from-file"}, "the stream", cwd.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(Emu().FileContent(bucket_, "/d/from-file"),
            std::optional<std::string>("the file named dash"));

  Emu().PutFile(bucket_, "/d/down", "downloaded");
  r = RunWithInput({"get", "/d/down", "./-"}, "", cwd.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(vrixtest::ReadWholeFile(cwd.path() + "/-"), "downloaded");
}

TEST_F(CliStream, PutFromStandardInputHoldsAtMostJobsPartsInMemory) {
  // 48 MiB from a pipe in parts of 1 MiB with 2 jobs: a run that held the
  // input would grow by the 48 MiB; one that holds 2 parts grows by little
  // more than 2 MiB over the same run with a tiny input.
  ProcessResult tiny = RunWithInput({"--jobs", "2", "put", "--part-size", "1m", "-", "/m/tiny"},
                                    RandomBytes(3 << 20, 1));
  ASSERT_EQ(tiny.exit_status, 0) << tiny.err;
  const std::string big = RandomBytes(48 << 20, 2);
  Emu().ClearLog();
  ProcessResult r =
      RunWithInput({"put", "-", "/m/big", "--jobs", "2", "--part-size", "1m"}, big);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(RequestsTo("/api/vrix_multipart_upload").size(), 48u);
  std::optional<std::string> stored = Emu().FileContent(bucket_, "/m/big");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(*stored == big);
  std::printf("put - of 48 MiB in 1 MiB parts, 2 jobs: peak %ld KiB (%ld KiB with 3 MiB)\n",
              r.program_peak_rss_kb, tiny.program_peak_rss_kb);
  ASSERT_GT(tiny.program_peak_rss_kb, 0);
  EXPECT_LT(r.program_peak_rss_kb, tiny.program_peak_rss_kb + 12 * 1024)
      << "peak " << r.program_peak_rss_kb << " KiB; with 3 MiB of input "
      << tiny.program_peak_rss_kb << " KiB";
}

TEST_F(CliStream, PutFromStandardInputRefusesWhatNeedsAFile) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"put", "-", "/folder/"}, "standard input has no name"},
      {{"put", "-", "/"}, "standard input has no name"},
      {{"put", "-r", "-", "/x"}, "-r takes a folder"},
      {{"put", "--resume", "-", "/x"}, "--resume needs a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    Emu().ClearLog();
    ProcessResult r = RunWithInput(c.args, "bytes");
    EXPECT_EQ(r.exit_status, 64) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(Emu().RequestLog().empty());
  }
}

TEST_F(CliStream, CatAndGetDashWriteTheFileToStandardOutput) {
  const std::string binary = RandomBytes(200 * 1000, 5) + std::string("\0end", 4);
  Emu().PutFile(bucket_, "/c/bin", binary);
  Emu().PutFile(bucket_, "/c/empty", "");
  Emu().PutFile(bucket_, "/c/text", "hello\n");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"cat", "/c/bin"}, binary},
      {{"get", "/c/bin", "-"}, binary},
      {{"--retries", "2", "cat", "/c/empty"}, ""},
      {{"get", "/c/text", "-", "--quiet"}, "hello\n"},
      {{"cat", "/c/text", "/c/bin", "/c/text"}, "hello\n" + binary + "hello\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    ProcessResult r = RunWithInput(c.args, "");
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(r.out == c.out) << r.out.size() << " bytes of " << c.out.size();
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(CliStream, CatFailuresEndNonZeroWithOneLineEach) {
  Emu().PutFile(bucket_, "/f/good", "good\n");
  Emu().PutFile(bucket_, "/f/long", std::string(10000, 'x'));

  // A missing file among others: the others still come, in order.
  ProcessResult r = RunWithInput({"cat", "/f/good", "/f/missing", "/f/good"}, "");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "good\ngood\n");
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  EXPECT_NE(r.err.find("/f/missing"), std::string::npos) << r.err;

  // The body ends short after bytes went out: they cannot be taken back, and
  // the run says the file is incomplete.
  vrixemu::Fault fault;
  fault.api = "download";
  fault.bucket = bucket_;
  fault.kind = vrixemu::FaultKind::kStatus;
  fault.status = 200;
  fault.body = std::string(100, 'x');
  fault.count = 5;
  for (const char* verb : {"cat", "get"}) {
    SCOPED_TRACE(verb);
    Emu().ClearFaults();
    Emu().AddFault(fault);
    std::vector<std::string> args{verb, "/f/long"};
    if (std::string(verb) == "get") args.push_back("-");
    r = RunWithInput(args, "");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_LE(r.out.size(), 10000u);
    // The cause, not only that the output could not start again.
    EXPECT_NE(r.err.find("the reply holds 100 bytes, the file has "), std::string::npos) << r.err;
  }
  Emu().ClearFaults();
  // get -r has no tree to write on standard output.
  r = RunWithInput({"get", "-r", "/f", "-"}, "");
  EXPECT_EQ(r.exit_status, 64);
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
}

}  // namespace
}  // namespace clitest

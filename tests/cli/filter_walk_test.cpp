// --include and --exclude in the commands that walk the bucket, end to end
// against the emulator: names match at any depth, and a folder whose every
// file is left out is never listed (checked in the emulator's request log).
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_env.h"

namespace clitest {
namespace {

namespace fs = std::filesystem;
using vrixtest::ProcessResult;

constexpr char kListApi[] = "/api/vrix_list_file";

std::set<std::string> LineSet(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

// The directories the run listed, as the listing requests named them.
std::set<std::string> ListedDirs() {
  std::set<std::string> dirs;
  for (const auto& req : RequestsTo(kListApi)) dirs.insert(QueryFields(req.target)["path"]);
  return dirs;
}

class CliFilter : public CliBucketTest {
 protected:
  void SetUp() override {
    CliBucketTest::SetUp();
    Emu().ClearFaults();
    // More entries than a page holds in some folders, so the walk pages.
    for (const char* path : {"/a.txt", "/a.log", "/sub/z.log", "/sub/b.txt", "/sub/deep/c.txt",
                             "/sub/deep/d.log", "/cache/x.txt", "/cache/in/y.txt",
                             "/cache/in/deeper/q.txt", "/x/cache/w.txt", "/x/v.txt"}) {
      Emu().PutFile(bucket_, path, std::string(path) + "\n");
    }
    Emu().ClearLog();
  }
  ProcessResult Run(const std::vector<std::string>& args, int jobs = 1) {
    return RunVrix({"--no-progress", "--jobs", std::to_string(jobs)}, args);
  }
};

TEST_F(CliFilter, ANameExcludedIsLeftOutAtEveryDepth) {
  for (int jobs : {1, 4}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    ProcessResult r = Run({"ls", "-R", "--exclude", "*.log", "/"}, jobs);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(LineSet(r.out),
              (std::set<std::string>{"/a.txt", "/sub/b.txt", "/sub/deep/c.txt", "/cache/x.txt",
                                     "/cache/in/y.txt", "/cache/in/deeper/q.txt",
                                     "/x/cache/w.txt", "/x/v.txt"}));
    r = Run({"count", "--exclude", "*.log", "/"}, jobs);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "8\n");
  }
}

TEST_F(CliFilter, LsIncludeListsMatchingFilesAtEveryDepth) {
  ProcessResult r = Run({"ls", "-R", "--include", "*.log", "/"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(LineSet(r.out), (std::set<std::string>{"/a.log", "/sub/z.log", "/sub/deep/d.log"}));
  // Below a start the paths are judged from the start on.
  r = Run({"ls", "-R", "--include", "/deep/*", "/sub"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(LineSet(r.out), (std::set<std::string>{"/sub/deep/c.txt", "/sub/deep/d.log"}));
}

// Every walk command, at one job and at several: the folders an exclude
// covers whole are never asked for, and what is printed is what the
// filter takes.
TEST_F(CliFilter, AFolderLeftOutWholeIsNeverListed) {
  struct Case {
    std::vector<std::string> args;
    std::string out;  // expected standard output, "" to skip the check
    std::set<std::string> never;
  };
  const std::set<std::string> caches = {"/cache/", "/cache/in/", "/cache/in/deeper/",
                                        "/x/cache/"};
  const Case cases[] = {
      {{"count", "--exclude", "cache/", "/"}, "7\n", caches},
      {{"du", "--exclude", "cache/", "/"}, "", caches},
      {{"urls", "--exclude", "cache/", "/"}, "", caches},
      {{"ls", "-R", "--exclude", "cache/", "/"}, "", caches},
      {{"count", "--exclude", "/cache/**", "/"}, "8\n", {"/cache/", "/cache/in/"}},
      {{"count", "--include", "/sub/**", "/"}, "4\n", {"/cache/", "/x/", "/x/cache/"}},
      {{"count", "--include", "/cache/in/*", "/"}, "1\n", {"/sub/", "/x/", "/cache/in/deeper/"}},
  };
  for (const Case& c : cases) {
    for (int jobs : {1, 4}) {
      std::string words;
      for (const std::string& a : c.args) words += " " + a;
      SCOPED_TRACE(words + " at jobs " + std::to_string(jobs));
      Emu().ClearLog();
      ProcessResult r = Run(c.args, jobs);
      ASSERT_EQ(r.exit_status, 0) << r.err;
      if (!c.out.empty()) {
        EXPECT_EQ(r.out, c.out);
      }
      EXPECT_EQ(r.out.find("/cache/"), std::string::npos) << r.out;
      const std::set<std::string> listed = ListedDirs();
      EXPECT_EQ(listed.count("/"), 1u);
      for (const std::string& dir : c.never) EXPECT_EQ(listed.count(dir), 0u) << dir;
    }
  }
  // du counts what it took: the files outside every cache folder.
  ProcessResult r = Run({"--json", "du", "--exclude", "cache/", "/"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("\"files\":7"), std::string::npos) << r.out;
}

TEST_F(CliFilter, GetAndRmOfATreeTakeOnlyWhatTheFilterTakes) {
  const fs::path local = fs::path(dir_.path()) / "down";
  ProcessResult r = Run({"get", "-r", "--exclude", "cache/", "--exclude", "*.log", "/", local});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::set<std::string> got;
  for (const auto& e : fs::recursive_directory_iterator(local)) {
    if (e.is_regular_file()) got.insert(fs::relative(e.path(), local).string());
  }
  EXPECT_EQ(got, (std::set<std::string>{"a.txt", "sub/b.txt", "sub/deep/c.txt", "x/v.txt"}));
  EXPECT_EQ(ListedDirs().count("/cache/"), 0u);

  Emu().ClearLog();
  r = Run({"rm", "-r", "--include", "*.log", "/sub"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_FALSE(Emu().FileContent(bucket_, "/sub/z.log"));
  EXPECT_FALSE(Emu().FileContent(bucket_, "/sub/deep/d.log"));
  EXPECT_TRUE(Emu().FileContent(bucket_, "/sub/b.txt"));
  EXPECT_TRUE(Emu().FileContent(bucket_, "/sub/deep/c.txt"));
  EXPECT_TRUE(Emu().FileContent(bucket_, "/a.log"));  // outside the path given
  // The folders stay: files the filter left are in them.
  r = Run({"rm", "-r", "--exclude", "in/", "/cache"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_FALSE(Emu().FileContent(bucket_, "/cache/x.txt"));
  EXPECT_TRUE(Emu().FileContent(bucket_, "/cache/in/y.txt"));
  EXPECT_EQ(ListedDirs().count("/cache/in/"), 0u);
  r = Run({"stat", "/cache"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
}

TEST_F(CliFilter, DamagedFilesOfPatternsAreRefusedBeforeAnyRequest) {
  const std::string nul = dir_.WriteFile("nul", std::string("*.log\n\0x\n", 9));
  const std::string list = dir_.WriteFile("list", "sub/b.txt\nx/../a.txt\n");
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"ls", "-R", "--exclude-from", nul, "/"}, "line 2 holds a NUL byte"},
      {{"count", "--files-from", list, "/"}, "line 2"},
      {{"du", "--include-from", dir_.path() + "/missing", "/"}, "missing"},
      {{"ls", "--exclude-from", "/dev/zero", "/"}, "longer than"},
      {{"rm", "--exclude", "*.log", "/a.txt"}, "(-r)"},
  };
  for (const Case& c : cases) {
    Emu().ClearLog();
    ProcessResult r = Run(c.args);
    EXPECT_EQ(r.exit_status, 64) << c.says << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(Emu().RequestLog().empty());
  }
  const std::string good = dir_.WriteFile("good", "# the ones wanted\n/sub/b.txt\ncache/x.txt\n");
  ProcessResult r = Run({"ls", "-R", "--files-from", good, "/"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(LineSet(r.out), (std::set<std::string>{"/sub/b.txt", "/cache/x.txt"}));
  EXPECT_EQ(ListedDirs(), (std::set<std::string>{"/", "/sub/", "/cache/"}));
}

}  // namespace
}  // namespace clitest

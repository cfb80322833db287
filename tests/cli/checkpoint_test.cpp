// vrix end to end with checkpoint files it cannot trust: a saved walk is
// checked whole before it is used and refused (exit 64, one line naming the
// file, no request) when anything in it is out of range or inconsistent; a
// checkpoint that cannot be saved where it is named is refused before any
// request; a walk that ends before its first save has nothing to remove.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "checkpoint.h"
#include "cli_env.h"
#include "walk_state.h"

namespace clitest {
namespace {

namespace fs = std::filesystem;
using vrixcli::WalkState;
using vrixsdk::WalkFrontier;
using vrixtest::ProcessResult;

constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();

class CliCheckpoint : public CliBucketTest {
 protected:
  void SetUp() override {
    CliBucketTest::SetUp();
    // Files r0..r2 and folders d0..d4 of five files each: 28 files; the
    // root's first page (three entries) is d0, d1, d2.
    for (int f = 0; f < 3; ++f) Emu().PutFile(bucket_, "/r" + std::to_string(f), "r");
    for (int d = 0; d < 5; ++d) {
      for (int f = 0; f < 5; ++f) {
        Emu().PutFile(bucket_, "/d" + std::to_string(d) + "/f" + std::to_string(f), "f");
      }
    }
    file_ = dir_.path() + "/walk.ckpt";
  }

  ProcessResult Count(int jobs) {
    return RunVrix({"--no-progress", "--jobs", std::to_string(jobs)},
                   {"count", "--checkpoint", file_});
  }

  void Save(const std::string& payload) {
    std::string error;
    ASSERT_TRUE(vrixcli::WriteCheckpoint(file_, {bucket_, "/", payload}, &error)) << error;
  }

  // A walk saved as it entered /d0/, before any request there: going on
  // from it counts every file.
  static WalkState Entering() {
    WalkState state;
    state.command = "count";
    state.frontier.frames = {WalkFrontier::Frame{"/", "", {}, 0},
                             WalkFrontier::Frame{"/d0/", "", {}, 0}};
    return state;
  }

  std::string file_;
};

TEST_F(CliCheckpoint, AConsistentSavedWalkIsGoneOnWith) {
  for (int jobs : {1, 2}) {
    SCOPED_TRACE(jobs);
    Save(vrixcli::SerializeWalkState(Entering()));
    ProcessResult r = Count(jobs);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "28\n");
    EXPECT_FALSE(fs::exists(file_));
  }
}

TEST_F(CliCheckpoint, AnythingOutOfRangeOrInconsistentIsRefusedBeforeAnyRequest) {
  struct Case {
    const char* name;
    std::function<void(WalkState*)> change;
  };
  using Frame = WalkFrontier::Frame;
  const Case cases[] = {
      {"done of 2^64-1 below the last frame", [](WalkState* s) { s->frontier.frames[0].done = kMax; }},
      {"done of 10^12", [](WalkState* s) { s->frontier.frames[0].done = 1000000000000; }},
      {"done of 10^12 on the last frame", [](WalkState* s) { s->frontier.frames[1].done = 1000000000000; }},
      {"a repeated frame", [](WalkState* s) { s->frontier.frames.push_back(s->frontier.frames[1]); }},
      {"a frame not below the one above", [](WalkState* s) { s->frontier.frames[1].path = "/x/y/"; }},
      {"a frame named ..", [](WalkState* s) { s->frontier.frames[1].path = "/../"; }},
      {"a frame without its slash", [](WalkState* s) { s->frontier.frames[1].path = "/d0"; }},
      {"the first frame is not the start", [](WalkState* s) { s->frontier.frames.erase(s->frontier.frames.begin()); }},
      {"no frame at all", [](WalkState* s) { s->frontier.frames.clear(); }},
      {"earlier markers on a first page",
       [](WalkState* s) { s->frontier.frames[0].earlier_markers = {"a"}; }},
      {"a marker named twice",
       [](WalkState* s) {
         s->frontier.frames[0] = Frame{"/", "d2", {"d2"}, 0};
       }},
      {"an empty earlier marker", [](WalkState* s) { s->frontier.frames[0] = Frame{"/", "d2", {""}, 0}; }},
      {"more files without a size than files",
       [](WalkState* s) { s->totals = {1, 0, 0, 2}; }},
      {"more bytes than the files can hold",
       [](WalkState* s) { s->totals = {1, 0, vrixcli::ByteCount{1} << 63, 0}; }},
      {"more failed directories than directories",
       [](WalkState* s) { s->failed_dirs = {"/d1/"}; }},
      {"a failed directory twice",
       [](WalkState* s) {
         s->totals.dirs = 2;
         s->failed_dirs = {"/d1/", "/d1/"};
       }},
      {"a failed directory outside the start",
       [](WalkState* s) {
         s->totals.dirs = 1;
         s->failed_dirs = {"d1/"};
       }},
  };
  auto check_refused = [&](const std::string& what) {
    for (int jobs : {1, 2}) {
      SCOPED_TRACE(what + ", jobs " + std::to_string(jobs));
      Emu().ClearLog();
      ProcessResult r = Count(jobs);
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.exit_status, 64) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.rfind("vrix: checkpoint " + file_ + " ", 0), 0u) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_TRUE(Emu().Requests().empty()) << "refused before any request";
      EXPECT_TRUE(fs::exists(file_)) << "left for the user";
    }
  };
  for (const Case& c : cases) {
    WalkState state = Entering();
    c.change(&state);
    Save(vrixcli::SerializeWalkState(state));
    check_refused(c.name);
  }

  // Numbers as no saved walk writes them.
  const std::string good = vrixcli::SerializeWalkState(Entering());
  const std::string files_at = "11\nvrix-walk 1\n5\ncount\n";
  ASSERT_EQ(good.rfind(files_at + "0\n", 0), 0u);
  for (const char* files : {"-1", "00", "+1", "18446744073709551616", " 1", "1e3"}) {
    Save(files_at + files + good.substr(files_at.size() + 1));
    check_refused(std::string("files ") + files);
  }
  // A file far larger than any saved walk is not read.
  Save(good);
  ASSERT_EQ(::truncate(file_.c_str(), static_cast<off_t>(vrixcli::kMaxCheckpointBytes) + 1), 0);
  check_refused("a sparse file of more than the largest checkpoint");
}

TEST_F(CliCheckpoint, AFileThatCannotBeSavedWhereItIsNamedIsRefusedBeforeAnyRequest) {
  const std::string fifo = dir_.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* name;
    std::string file;
    const char* says;
  } cases[] = {
      {"missing folder", "/nonexistent/folder/x.ckpt", "folder \"/nonexistent/folder\": No such file"},
      {"empty name", "", "\"\" names no file"},
      {"a folder", dir_.path(), "is not a regular file"},
      {"a name ending in /", dir_.path() + "/x/", "names a folder"},
      {"a folder that is a file", conf_ + "/x.ckpt", "is not a folder"},
      {"a FIFO", fifo, "is not a regular file"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"count", "du", "urls"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + command);
      Emu().ClearLog();
      ProcessResult r = RunVrix({"--no-progress"}, {command, "--checkpoint", c.file});
      EXPECT_EQ(r.exit_status, 64) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("vrix: " + std::string(command) + ": --checkpoint "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      EXPECT_TRUE(Emu().Requests().empty());
    }
  }
  // A checkpoint its user cannot read (as root, checked without the
  // capabilities that pass file modes).
  const std::string locked = dir_.WriteFile("locked.ckpt", "x");
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  vrixtest::ProcessOptions as_user;
  as_user.obey_file_modes = true;
  Emu().ClearLog();
  ProcessResult r = Vrix({"--config", conf_, "count", "--checkpoint", locked}, as_user);
  EXPECT_EQ(r.exit_status, 64) << r.err;
  EXPECT_NE(r.err.find("locked.ckpt\" cannot be read: Permission denied"), std::string::npos) << r.err;
  EXPECT_TRUE(Emu().Requests().empty());
}

TEST_F(CliCheckpoint, AWalkEndingBeforeItsFirstSaveHasNothingToRemove) {
  for (const char* every : {"10", "0"}) {
    SCOPED_TRACE(every);
    ProcessResult r = RunVrix({"--no-progress"},
                              {"count", "--checkpoint", file_, "--checkpoint-every", every});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "28\n");
    EXPECT_EQ(r.err, "") << "nothing to say about a file never written";
    EXPECT_FALSE(fs::exists(file_));
  }
}

}  // namespace
}  // namespace clitest

// Ctrl-C and SIGTERM end every command soon, even while a request stalls:
// requests in flight are aborted, a checkpointed walk is saved first, and
// the run ends with 128 + the signal.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "cli_env.h"

namespace clitest {
namespace {

using Clock = std::chrono::steady_clock;

class CliStopSignal : public CliBucketTest {};

// Waits until every scripted fault was met (the stalled request is in
// flight); false after 30 s.
bool WaitUntilFaultsMet() {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!Emu().PendingFaults().empty()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST_F(CliStopSignal, EndsEveryCommandSoonWhileARequestStalls) {
  for (int d = 0; d < 4; ++d) {
    for (int f = 0; f < 3; ++f) {
      Emu().PutFile(bucket_, "/d" + std::to_string(d) + "/f" + std::to_string(f), "abc");
    }
  }
  Emu().PutFile(bucket_, "/big", std::string(4000, 'b'));
  const std::string local = dir_.WriteFile("up.bin", std::string(5000, 'u'));
  const std::string checkpoint = dir_.path() + "/du.ckpt";

  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* api;  // the request that stalls
    int signo;
    bool saves;
  } cases[] = {
      {"du, a listing stalls", {"du", "/"}, "/api/vrix_list_file", SIGINT, false},
      {"du, checkpointed", {"--jobs", "2", "du", "/", "--checkpoint", checkpoint},
       "/api/vrix_list_file", SIGTERM, true},
      {"ls -R", {"ls", "-R", "/"}, "/api/vrix_list_file", SIGTERM, false},
      {"get, the download stalls", {"get", "/big", dir_.path() + "/big"}, "download", SIGINT, false},
      {"put in parts, a part stalls",
       {"--jobs", "2", "put", "--part-size", "1000", local, "/up"}, "/api/vrix_multipart_upload",
       SIGINT, false},
      {"stat", {"stat", "/big"}, "/api/vrix_get_meta", SIGTERM, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vrixemu::Fault stall;
    stall.api = c.api;
    stall.bucket = c.api == std::string("download") ? "" : bucket_;
    stall.kind = vrixemu::FaultKind::kStall;
    stall.stall_ms = 120 * 1000;
    Emu().AddFault(stall);
    std::vector<std::string> args{"--config", conf_, "--no-progress"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const pid_t pid = SpawnVrix(args);
    ASSERT_GT(pid, 0);
    const bool stalled = WaitUntilFaultsMet();
    const auto signalled = Clock::now();
    ::kill(pid, c.signo);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - signalled).count();
    Emu().ClearFaults();
    ASSERT_TRUE(stalled);
    ASSERT_TRUE(WIFEXITED(wstatus)) << "ended by the signal's default, not by vrix";
    EXPECT_EQ(WEXITSTATUS(wstatus), 128 + c.signo);
    // The stall holds for two minutes: only an aborted request ends this soon.
    EXPECT_LT(seconds, 10.0);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/big")) << "no partial download";
    if (c.saves) {
      ASSERT_TRUE(std::filesystem::exists(checkpoint)) << "saved before it ended";
      vrixtest::ProcessResult resumed = RunVrix({"--json"}, {"du", "/", "--checkpoint", checkpoint});
      ASSERT_EQ(resumed.exit_status, 0) << resumed.err;
      EXPECT_NE(resumed.out.find("\"files\":13"), std::string::npos) << resumed.out;
      EXPECT_FALSE(std::filesystem::exists(checkpoint));
    }
  }
}

// An upload in parts stopped with Ctrl-C while its completion stalls leaves
// the object as it was, and the parts it sent never reach a later upload of
// the same path: neither one that is smaller (the stale parts would leave a
// gap) nor one whose size is an exact multiple of the part size (they would
// have been joined on as a stale tail), by put, put - or sync.
TEST_F(CliStopSignal, AnInterruptedUploadLeavesNothingForTheNextOne) {
  constexpr std::uint64_t kMiB = 1 << 20;
  struct Case {
    const char* name;
    const char* part_size;  // of both uploads; sync has no option and sends 8 MiB parts
    std::uint64_t earlier, later;
    const char* how;  // "put", "put -" or "sync"
  } cases[] = {
      {"put, smaller", "1m", 5000000, 2600000, "put"},
      {"put -, an exact multiple", "1m", 5000000, 3 * kMiB, "put -"},
      {"sync, an exact multiple", "8m", 17 * kMiB + 5, 16 * kMiB, "sync"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "/t" + std::to_string(n++);
    const std::string remote = folder + "/q.bin";
    Emu().PutFile(bucket_, remote, "the good object");
    const std::string big = dir_.WriteFile("big.bin", std::string(c.earlier, 'o'));

    vrixemu::Fault stall;
    stall.api = "/api/vrix_complete_multipart_upload";
    stall.bucket = bucket_;
    stall.kind = vrixemu::FaultKind::kStall;
    stall.stall_ms = 120 * 1000;
    Emu().AddFault(stall);
    const pid_t pid = SpawnVrix(
        {"--config", conf_, "--no-progress", "put", "--part-size", c.part_size, big, remote});
    ASSERT_GT(pid, 0);
    const bool stalled = WaitUntilFaultsMet();
    ::kill(pid, SIGINT);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    Emu().ClearFaults();
    ASSERT_TRUE(stalled);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 128 + SIGINT);
    EXPECT_EQ(Emu().FileContent(bucket_, remote), "the good object");

    const std::string later(c.later, 'n');
    vrixtest::ProcessResult r;
    if (c.how == std::string("put")) {
      r = RunVrix({}, {"put", "--part-size", c.part_size, dir_.WriteFile("c.bin", later), remote});
    } else if (c.how == std::string("put -")) {
      vrixtest::ProcessOptions options;
      options.input = later;
      r = Vrix({"--config", conf_, "put", "--part-size", c.part_size, "-", remote}, options);
    } else {
      std::filesystem::create_directory(dir_.path() + "/tree");
      dir_.WriteFile("tree/q.bin", later);
      r = RunVrix({}, {"sync", dir_.path() + "/tree", "vrix:" + folder});
    }
    EXPECT_EQ(r.exit_status, 0) << r.err;
    const std::optional<std::string> stored = Emu().FileContent(bucket_, remote);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->size(), later.size());
    EXPECT_TRUE(*stored == later) << "the stored object is not the later upload's bytes";
  }
}

// True once `pid` catches `signo` (its handler is in place); false after
// 30 s or when the process is gone.
bool WaitUntilCaught(pid_t pid, int signo) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  const std::string status_file = "/proc/" + std::to_string(pid) + "/status";
  while (Clock::now() < deadline) {
    std::ifstream status(status_file);
    if (!status) return false;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigCgt:", 0) != 0) continue;
      const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
      if ((caught >> (signo - 1)) & 1) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Waits up to `seconds` for `pid` to end; false (and the child killed) when
// it does not.
bool WaitForExit(pid_t pid, int seconds, int* wstatus) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < deadline) {
    if (::waitpid(pid, wstatus, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, wstatus, 0);
  return false;
}

// A FIFO target without a reader is waited on, as a shell redirection does;
// Ctrl-C still ends that wait.
TEST_F(CliStopSignal, EndsTheWaitForAFifosReader) {
  Emu().PutFile(bucket_, "/f", "abc");
  const std::string fifo = dir_.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const pid_t pid = SpawnVrix({"--config", conf_, "--no-progress", "get", "/f", fifo});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUntilCaught(pid, SIGINT));
  ::kill(pid, SIGINT);
  int wstatus = 0;
  ASSERT_TRUE(WaitForExit(pid, 10, &wstatus)) << "still waiting for a reader";
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 128 + SIGINT);
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO stays a FIFO";
}

}  // namespace
}  // namespace clitest

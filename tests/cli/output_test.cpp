// vrix end to end with a standard output that fails: a full device is told
// in one line and fails the run; a reader that went away (a closed pipe)
// ends the run quietly with status 1, as coreutils end under an ignored
// SIGPIPE, and stops the walk instead of listing a bucket nobody reads.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli_env.h"

extern char** environ;

namespace clitest {
namespace {

struct Outcome {
  int exit_status = -1;
  int signal = 0;
  std::string err;
};

// Runs vrix with standard output on `out_fd` and standard error collected;
// the child starts with SIGPIPE ignored or at its default, as a parent may
// leave it.
Outcome RunWithOutput(const std::vector<std::string>& args, int out_fd, bool sigpipe_ignored) {
  VrixCommand command(args);
  int err_pipe[2];
  Outcome outcome;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return outcome;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGPIPE, sigpipe_ignored ? SIG_IGN : SIG_DFL);
    ::dup2(out_fd, 1);
    ::dup2(err_pipe[1], 2);
    command.Exec();
  }
  ::close(err_pipe[1]);
  char buf[4096];
  for (ssize_t n; (n = ::read(err_pipe[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    outcome.err.append(buf, static_cast<std::size_t>(n));
  }
  ::close(err_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) outcome.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

std::size_t ListRequests() { return RequestsTo("/api/vrix_list_file").size(); }

class CliOutput : public CliBucketTest {};

TEST_F(CliOutput, AFullDeviceIsToldOnceAndFailsTheRun) {
  Emu().PutFile(bucket_, "/a/b", "bytes");
  Emu().PutFile(bucket_, "/c", "more");
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const std::vector<std::vector<std::string>> commands = {
      {"ls", "-R"}, {"--json", "du"}, {"count"}, {"stat", "/c"}, {"bucket", "ls"},
      {"count", "--checkpoint", dir_.path() + "/full.ckpt", "--checkpoint-every", "0"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(::testing::PrintToString(command));
    std::vector<std::string> args{"--config", conf_, "--no-progress"};
    args.insert(args.end(), command.begin(), command.end());
    Outcome r = RunWithOutput(args, full, false);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "vrix: cannot write standard output: No space left on device\n");
  }
  ::close(full);
  // Standard output that works: the same commands succeed, and say nothing.
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  Outcome r = RunWithOutput({"--config", conf_, "--no-progress", "ls", "-R"}, null, false);
  ::close(null);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
}

TEST_F(CliOutput, AClosedPipeEndsTheRunQuietlyAndStopsTheWalk) {
  // Enough output that it leaves in many writes: some 300 KB of paths over
  // about a thousand listing pages.
  vrixemu::SyntheticShape shape;
  shape.fanout = 4;
  shape.depth = 3;
  shape.files = 30;
  shape.name_len = 30;
  Emu().AddSynthetic(bucket_, shape);
  const std::vector<std::string> args{"--config", conf_, "--no-progress", "--jobs", "4", "ls", "-R"};
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  Emu().ClearLog();
  Outcome whole = RunWithOutput(args, null, false);
  ::close(null);
  ASSERT_EQ(whole.exit_status, 0) << whole.err;
  const std::size_t all_pages = ListRequests();
  ASSERT_GT(all_pages, 500u);

  for (bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGPIPE ignored by the parent" : "SIGPIPE at its default");
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ::close(out[0]);  // the reader is gone before the first line
    Emu().ClearLog();
    Outcome r = RunWithOutput(args, out[1], ignored);
    ::close(out[1]);
    EXPECT_EQ(r.signal, 0) << "not killed by SIGPIPE";
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "") << "no message, no \"Broken pipe\"";
    EXPECT_LT(ListRequests(), all_pages / 2) << "the walk stops once nobody reads";
  }
}

}  // namespace
}  // namespace clitest

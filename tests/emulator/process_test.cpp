// The vrix_emulator program: started with --port 0 it prints its port,
// serves the control endpoints and the API from its command-line set-up, and
// exits 0 on SIGTERM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "emu_client.h"
#include "emu_fixture.h"

extern char** environ;

namespace emutest {
namespace {

namespace fs = std::filesystem;

// A child process with its standard output and error on pipes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }

  // One line of standard output, or "" after timeout_ms.
  std::string ReadLine(int timeout_ms) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char c;
      if (read(out_, &c, 1) != 1) return line;
      if (c == '\n') return line;
      line += c;
    }
  }
  std::string ReadAll(int fd) {
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
    return all;
  }
  std::string Stdout() { return ReadAll(out_); }
  std::string Stderr() { return ReadAll(err_); }

  // The exit status, or -1 when the child did not end within timeout_ms
  // (or ended by a signal).
  int Wait(int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling, not ordering
    }
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Signal(int sig) { kill(pid_, sig); }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool reaped_ = false;
};

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/vrix_emu_test_XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(EmulatorProcess, ServesItsCommandLineAndEndsOnSigterm) {
  TempDir tmp;
  fs::create_directories(tmp.path() + "/seed/sub");
  std::ofstream(tmp.path() + "/seed/sub/f.txt") << "seeded";
  const std::string port_file = tmp.path() + "/port";
  const std::string log_file = tmp.path() + "/requests.log";
  Child child({VRIX_EMULATOR_BINARY, "--port", "0", "--account",
               kAlice.access_id + ":" + kAlice.secret_key, "--account",
               kBob.access_id + ":" + kBob.secret_key + ":" + kBob.secret_id, "--seed",
               "s=" + tmp.path() + "/seed", "--synthetic",
               "big=fanout=10,depth=6,files=10,name=8,leaves", "--bucket-acl", "s=0",
               "--page-size", "7", "--port-file", port_file, "--log", log_file,
               "--time-window", "0"});
  ASSERT_TRUE(child.started());
  const std::string first = child.ReadLine(10000);
  ASSERT_FALSE(first.empty()) << child.Stderr();
  const int port = std::atoi(first.c_str());
  ASSERT_GT(port, 0);
  std::ifstream pf(port_file);
  int written = 0;
  pf >> written;
  EXPECT_EQ(written, port);

  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  emuclient::HttpResult health = emuclient::Get(base + "/_emu/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok");

  auto list = [&](const std::string& bucket, const std::string& path,
                  const emuclient::Account& who) {
    return ParseJson(emuclient::Get(base + emuclient::SignedTarget(
                                               "/api/vrix_list_file",
                                               {{"bucketId", bucket}, {"path", path}}, who))
                         .body);
  };
  Json::Value seeded = list("s", "/sub", kBob);
  ASSERT_EQ(seeded["code"], 0);
  EXPECT_EQ(seeded["data"]["files"][0]["name"], "f.txt");
  EXPECT_EQ(seeded["data"]["files"][0]["size"], 6);
  Json::Value big = list("big", "/d0000000/d0000000/d0000000/d0000000/d0000000/d0000000", kAlice);
  ASSERT_EQ(big["code"], 0);
  EXPECT_EQ(big["data"]["files"].size(), 7u);  // --page-size
  Json::Value acl = ParseJson(
      emuclient::Get(base + emuclient::SignedTarget("/api/vrix_get_bucket", {{"bucketId", "s"}},
                                                    kAlice)).body);
  EXPECT_EQ(acl["data"]["acl"], 0);
  EXPECT_EQ(emuclient::Get(base + emuclient::DownloadTarget(kAlice, "s", "/sub/f.txt", true)).body,
            "seeded");

  // Scripted faults through the control endpoint.
  ASSERT_EQ(emuclient::Post(base + "/_emu/faults",
                            R"({"kind":"status","status":503,"bucket":"s"})").status, 200);
  EXPECT_EQ(ParseJson(emuclient::Get(base + "/_emu/faults").body).size(), 1u);
  EXPECT_EQ(emuclient::Get(base + emuclient::SignedTarget(
                                      "/api/vrix_list_file", {{"bucketId", "s"}, {"path", "/"}},
                                      kAlice)).status, 503);
  EXPECT_EQ(ParseJson(emuclient::Get(base + "/_emu/faults").body).size(), 0u);

  std::string log = emuclient::Get(base + "/_emu/log").body;
  EXPECT_NE(log.find("GET /api/vrix_list_file accessId=20002&bucketId=s&path=/sub&"),
            std::string::npos) << log;
  EXPECT_NE(log.find("fault status 503"), std::string::npos);

  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(10000), 0);
  std::ifstream lf(log_file);
  std::string file_log((std::istreambuf_iterator<char>(lf)), std::istreambuf_iterator<char>());
  EXPECT_EQ(file_log, log);
}

TEST(EmulatorProcess, SigintEndsItToo) {
  Child child({VRIX_EMULATOR_BINARY, "--port", "0"});
  ASSERT_FALSE(child.ReadLine(10000).empty());
  child.Signal(SIGINT);
  EXPECT_EQ(child.Wait(10000), 0);
}

TEST(EmulatorProcess, BadCommandLinesAreRefused) {
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string says;
  } rows[] = {
      {{"--port", "abc"}, 2, "--port"},
      {{"--port"}, 2, "needs a value"},
      {{"--synthetic", "b=fanout=x"}, 2, "--synthetic"},
      {{"--seed", "b=/nonexistent/dir/for/sure"}, 2, "seed"},
      {{"--fault-kinds", "status500,meteor"}, 2, "meteor"},
      {{"--fault-rate", "2"}, 2, "--fault-rate"},
      {{"--max-request-bytes", "100"}, 2, "--max-request-bytes"},
      {{"--max-request-bytes", "1e6"}, 2, "--max-request-bytes"},
      {{"--whatever"}, 2, "unknown option"},
      {{"--listen", "nowhere"}, 1, "nowhere"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args[0]);
    std::vector<std::string> args = {VRIX_EMULATOR_BINARY};
    args.insert(args.end(), r.args.begin(), r.args.end());
    Child child(args);
    EXPECT_EQ(child.Wait(10000), r.status);
    EXPECT_NE(child.Stderr().find(r.says), std::string::npos);
    EXPECT_EQ(child.Stdout(), "");
  }
}

TEST(EmulatorProcess, HelpDescribesFlagsAndFaults) {
  Child child({VRIX_EMULATOR_BINARY, "--help"});
  EXPECT_EQ(child.Wait(10000), 0);
  std::string text = child.Stdout();
  for (const char* word : {"--listen", "--port-file", "--account", "--seed", "--synthetic",
                           "--bucket-acl", "--page-size", "--latency-ms", "--fault-rate",
                           "--fault-kinds", "--fault-seed", "--log", "/_emu/faults",
                           "\"stall_ms\""}) {
    EXPECT_NE(text.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace emutest

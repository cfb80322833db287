// vrix du beside get_vrix_file_num on one generated bucket with 10 ms of
// latency per request: vrix at its default jobs, the count tool with
// VRIX_JOBS=1. Prints the wall time and the totals line of each.
//
//   bench_vrix_du [FILES]   FILES files in 100 per leaf directory (1000000);
//                           the count tool takes about 200 s at 1,000,000
#include <spawn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "emulator.h"

// Benchmarks vrix du against get_vrix_file_num on one synthetic bucket served by an in-process
// emulator at 10 ms per request and pages of 100. main builds a two-level tree shape, starts the
// emulator and writes a config naming the bucket. Run then spawns each program with the emulator's
// host added to the environment, times it and keeps its last output line. The exit code is 1 if
// either program fails.
extern char** environ;

namespace {

constexpr char kAccessId[] = "10001";
constexpr char kSecretKey[] = "bench-secret-key";
constexpr char kSecretId[] = "AKIDbench";

// exit_status stays -1 unless the child exited normally; last_line is empty if the program printed
// nothing.
struct Figures {
  int exit_status = -1;
  double wall_s = 0;
  std::string last_line;
};

// Stdout goes to out.txt in a fresh temporary directory, and the file and directory are removed
// afterwards. The wall time runs from just before posix_spawn until waitpid returns. argv is taken
// by value so &a[0] can hand out mutable char pointers into strings this call owns.
Figures Run(std::vector<std::string> argv, const std::vector<std::string>& env_extra) {
  char dir_template[] = "/tmp/bench_vrix_du.XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  const std::string out = dir + "/out.txt";
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.push_back(*e);
  env_strings.insert(env_strings.end(), env_extra.begin(), env_extra.end());
  std::vector<char*> envp, args;
  // These pointers stay valid only because env_strings is not changed after this point.
  for (auto& s : env_strings) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  for (auto& a : argv) args.push_back(&a[0]);
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Figures f;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  f.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  f.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(out);
  // Each line read overwrites the last, so only the final line survives, such as a totals line.
  for (std::string line; std::getline(in, line);) f.last_line = line;
  std::remove(out.c_str());
  rmdir(dir.c_str());
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const long files = argc > 1 ? std::atol(argv[1]) : 1000000;
  if (files < 100) {
    std::fprintf(stderr, "usage: bench_vrix_du [FILES >= 100]\n");
    return 64;
  }
  // Leaf directories of 100 files under a two-level tree.
  const int fanout = std::max(1, static_cast<int>(std::lround(std::sqrt(files / 100.0))));
  vrixemu::SyntheticShape shape;
  shape.fanout = fanout;
  shape.depth = 2;
  // Integer division, so the generated count can fall below FILES (248 for 250).
  shape.files = static_cast<int>(files / (static_cast<long>(fanout) * fanout));
  shape.files_at_leaves_only = true;

  vrixemu::Options options;
  options.page_size = 100;
  options.latency_ms = 10;
  options.keep_log = false;
  vrixemu::Emulator emu(options);
  emu.AddAccount(kAccessId, kSecretKey, kSecretId);
  emu.AddSynthetic("bench", shape);
  emu.Start();

  char dir_template[] = "/tmp/bench_vrix_du_conf.XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  const std::string conf = dir + "/bench.ini";
  std::ofstream(conf) << "[SrcStorageInfo]\nSrcStorageAppId=" << kAccessId
                      << "\nSrcStorageAccessKey=" << kSecretId
                      << "\nSrcStorageSecretKey=" << kSecretKey << "\nSrcStorageBucket=bench\n";
  // Owner-only permissions, since the file holds the secret key.
  chmod(conf.c_str(), 0600);
  const std::string host = "VRIX_API_HOST=" + emu.HostPort();

  std::printf("%llu files, %llu dirs, 10 ms per request, pages of 100\n",
              static_cast<unsigned long long>(shape.FileCount()),
              static_cast<unsigned long long>(shape.DirCount()));
  std::printf("%-34s %9s %7s\n", "run", "wall s", "status");
  Figures du = Run({VRIX_BIN, "--config", conf, "--no-progress", "du"}, {host});
  std::printf("%-34s %9.2f %7d\n    %s\n", "vrix du (--jobs 16)", du.wall_s, du.exit_status,
              du.last_line.c_str());
  // VRIX_JOBS=1 makes the count tool's walk sequential.
  Figures count = Run({VRIX_FILE_NUM_BIN, conf}, {host, "VRIX_JOBS=1"});
  std::printf("%-34s %9.2f %7d\n    %s\n", "get_vrix_file_num VRIX_JOBS=1", count.wall_s,
              count.exit_status, count.last_line.c_str());
  std::remove(conf.c_str());
  rmdir(dir.c_str());
  return du.exit_status == 0 && count.exit_status == 0 ? 0 : 1;
}

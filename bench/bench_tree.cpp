// The tree march against the emulator over loopback, every request 20 ms
// late: put -r, get -r and sync of FILES small files (2,000 by default, in
// folders of 100) at --jobs 1 and at --jobs 16, and sync --dry-run of a
// synthetic remote tree of MILLION files (1,000,000 by default) into an
// empty folder, with vrix's peak resident memory. Prints wall time, user
// and kernel CPU apart, the ratio of the two job counts within this run,
// and the load average before and after: on a busy machine the figures
// are taken under that load.
//
// Usage: bench_tree [FILES [MILLION]]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "emulator.h"

extern char** environ;

namespace {

constexpr char kAccessId[] = "10001";
constexpr char kSecretKey[] = "bench-secret-key";
constexpr char kSecretId[] = "AKIDbench";

struct Figures {
  double wall_s = 0, user_s = 0, sys_s = 0;
  long peak_rss_kb = 0;
  int exit_status = -1;
  std::string last_err;
};

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Runs vrix with `args`, standard output thrown away, standard error kept
// in a file of `dir` (its last line is the summary).
Figures Run(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& dir) {
  const std::string err = dir + "/err.txt";
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.push_back(*e);
  env_strings.insert(env_strings.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  std::vector<std::string> arg_strings = args;
  std::vector<char*> argv;
  for (auto& a : arg_strings) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Figures f;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  // VmHWM of the child alone, read while it runs.
  int status = 0;
  struct rusage usage {};
  const std::string status_path = "/proc/" + std::to_string(pid) + "/status";
  for (;;) {
    std::ifstream proc(status_path);
    for (std::string line; std::getline(proc, line);) {
      if (line.rfind("VmHWM:", 0) == 0) {
        f.peak_rss_kb = std::max(f.peak_rss_kb, std::atol(line.c_str() + 6));
      }
    }
    if (wait4(pid, &status, WNOHANG, &usage) == pid) break;
    usleep(20000);
  }
  f.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  f.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  f.user_s = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6;
  f.sys_s = usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  std::ifstream in(err);
  for (std::string line; std::getline(in, line);) f.last_err = line;
  return f;
}

void Print(const std::string& what, const Figures& f) {
  std::printf("%-28s %8.2f s wall %7.2f s user %7.2f s sys %8.1f MB peak  exit %d\n    %s\n",
              what.c_str(), f.wall_s, f.user_s, f.sys_s, f.peak_rss_kb / 1024.0, f.exit_status,
              f.last_err.c_str());
}

std::string WriteConfig(const std::string& dir, const std::string& bucket) {
  const std::string conf = dir + "/vrix-" + bucket + ".ini";
  std::ofstream(conf) << "[SrcStorageInfo]\nSrcStorageAppId=" << kAccessId
                      << "\nSrcStorageAccessKey=" << kSecretId
                      << "\nSrcStorageSecretKey=" << kSecretKey << "\nSrcStorageBucket=" << bucket
                      << "\n";
  ::chmod(conf.c_str(), 0600);
  return conf;
}

}  // namespace

int main(int argc, char** argv) {
  const long files = argc > 1 ? std::atol(argv[1]) : 2000;
  const long million = argc > 2 ? std::atol(argv[2]) : 1000000;
  if (files < 1 || million < 100) {
    std::fprintf(stderr, "usage: bench_tree [FILES [MILLION >= 100]]\n");
    return 64;
  }
  std::printf("load average before: %s\n", LoadAverage().c_str());
  char dir_template[] = "/tmp/bench_tree.XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) return 1;
  const std::string dir = dir_template;
  const std::string src = dir + "/src";
  for (long i = 0; i < files; ++i) {
    const std::string folder = src + "/d" + std::to_string(i / 100);
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/f" + std::to_string(i)) << "file " << i << "\n";
  }

  vrixemu::Options options;
  options.latency_ms = 20;
  options.page_size = 100;
  options.keep_log = false;
  vrixemu::Emulator emu(options);
  emu.AddAccount(kAccessId, kSecretKey, kSecretId);
  emu.AddBucket("trees");
  // Leaf folders of 100 files below two levels.
  vrixemu::SyntheticShape shape;
  shape.fanout = std::max(1, static_cast<int>(std::lround(std::sqrt(million / 100.0))));
  shape.depth = 2;
  shape.files = static_cast<int>(million / (static_cast<long>(shape.fanout) * shape.fanout));
  shape.files_at_leaves_only = true;
  emu.AddSynthetic("million", shape);
  emu.Start();
  const std::vector<std::string> env = {"VRIX_API_HOST=" + emu.HostPort(),
                                        "VRIX_DOWNLOAD_HOST=" + emu.HostPort()};
  const std::string conf = WriteConfig(dir, "trees");

  std::printf("%ld small files in folders of 100, 20 ms per request\n", files);
  int failures = 0;
  for (const char* mode : {"put -r", "get -r", "sync"}) {
    double wall[2] = {0, 0};
    int k = 0;
    for (const char* jobs : {"1", "16"}) {
      const std::string tag = std::string(jobs);
      std::vector<std::string> args = {VRIX_BIN, "--config", conf, "--no-progress", "--jobs", jobs};
      const std::string m = mode;
      if (m == "put -r") {
        args.insert(args.end(), {"put", "-r", src, "/put" + tag});
      } else if (m == "get -r") {
        args.insert(args.end(), {"get", "-r", "/put" + tag, dir + "/get" + tag});
      } else {
        args.insert(args.end(), {"sync", src, "vrix:/sync" + tag});
      }
      const Figures f = Run(args, env, dir);
      Print(m + " --jobs " + jobs, f);
      if (f.exit_status != 0) ++failures;
      wall[k++] = f.wall_s;
    }
    std::printf("    %s: --jobs 16 is %.1f times as fast as --jobs 1\n", mode, wall[0] / wall[1]);
  }

  emu.SetLatencyMs(0);
  const std::string million_conf = WriteConfig(dir, "million");
  std::printf("sync --dry-run of %llu remote files (%llu folders) into an empty folder\n",
              static_cast<unsigned long long>(shape.FileCount()),
              static_cast<unsigned long long>(shape.DirCount()));
  const Figures dry = Run({VRIX_BIN, "--config", million_conf, "--no-progress", "sync",
                           "--dry-run", "vrix:/", dir + "/empty"},
                          env, dir);
  Print("sync --dry-run", dry);
  if (dry.exit_status != 0) ++failures;
  std::printf("load average after: %s\n", LoadAverage().c_str());
  std::filesystem::remove_all(dir);
  return failures == 0 ? 0 : 1;
}

// A copy between two buckets through vrix: the service cannot copy by
// itself, so the bytes stream from a download into an upload in parts.
// Copies one object of MIB MiB (256 by default), then FILES objects of
// MIB/FILES MiB each (4 by default), each at --jobs 1 and at --jobs 8, and
// prints vrix's peak resident memory with wall time, user and kernel CPU
// apart, and the load average before and after: on a busy machine the
// figures are taken under that load. What one file holds is one part
// (8 MiB) and a buffer, so the peak should follow jobs x part size, not
// the object's size.
//
// Usage: bench_remote_copy [MIB [FILES]]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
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
  const long mib = argc > 1 ? std::atol(argv[1]) : 256;
  const long files = argc > 2 ? std::atol(argv[2]) : 4;
  if (mib < 1 || files < 1 || mib % files != 0) {
    std::fprintf(stderr, "usage: bench_remote_copy [MIB [FILES dividing MIB]]\n");
    return 64;
  }
  std::printf("load average before: %s\n", LoadAverage().c_str());
  char dir_template[] = "/tmp/bench_remote_copy.XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) return 1;
  const std::string dir = dir_template;

  vrixemu::Options options;
  options.keep_log = false;
  vrixemu::Emulator emu(options);
  emu.AddAccount(kAccessId, kSecretKey, kSecretId);
  emu.AddBucket("from");
  emu.AddBucket("to");
  std::mt19937_64 rng(1);
  auto bytes = [&rng](std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      const std::uint64_t v = rng();
      std::copy(reinterpret_cast<const char*>(&v), reinterpret_cast<const char*>(&v) + 8, &s[i]);
    }
    return s;
  };
  emu.PutFile("from", "/one/big", bytes(static_cast<std::size_t>(mib) << 20));
  for (long i = 0; i < files; ++i) {
    emu.PutFile("from", "/many/f" + std::to_string(i),
                bytes(static_cast<std::size_t>(mib / files) << 20));
  }
  emu.Start();
  const std::vector<std::string> env = {"VRIX_API_HOST=" + emu.HostPort(),
                                        "VRIX_DOWNLOAD_HOST=" + emu.HostPort()};
  const std::string conf = WriteConfig(dir, "from");

  int failures = 0;
  for (const char* tree : {"one", "many"}) {
    std::printf("%s: %s\n", tree,
                std::string(tree) == "one"
                    ? (std::to_string(mib) + " MiB in one object").c_str()
                    : (std::to_string(files) + " objects of " + std::to_string(mib / files) +
                       " MiB").c_str());
    double peak[2] = {0, 0};
    int k = 0;
    for (const char* jobs : {"1", "8"}) {
      const std::string target = std::string("vrix:to/") + tree + "-" + jobs;
      const Figures f = Run({VRIX_BIN, "--config", conf, "--no-progress", "--jobs", jobs, "copy",
                             std::string("vrix:from/") + tree, target},
                            env, dir);
      Print(std::string("copy --jobs ") + jobs, f);
      if (f.exit_status != 0) ++failures;
      peak[k++] = f.peak_rss_kb / 1024.0;
    }
    std::printf("    peak at --jobs 8 / peak at --jobs 1: %.2f\n", peak[1] / peak[0]);
  }
  std::printf("load average after: %s\n", LoadAverage().c_str());
  std::filesystem::remove_all(dir);
  return failures == 0 ? 0 : 1;
}

// Runs of the vrix program for the benchmarks that time it as a user would:
// spawned, its standard error kept, its peak resident memory (VmHWM) read
// while it runs, and its wall time, user and kernel CPU taken apart.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace vrixbench {

struct Figures {
  double wall_s = 0, user_s = 0, sys_s = 0;
  long peak_rss_kb = 0;
  int exit_status = -1;
  std::string last_err;
};

inline std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Runs vrix with `args`, standard output thrown away, standard error kept
// in a file of `dir` (its last line is the summary).
inline Figures Run(const std::vector<std::string>& args, const std::vector<std::string>& env,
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

inline void Print(const std::string& what, const Figures& f) {
  std::printf("%-28s %8.2f s wall %7.2f s user %7.2f s sys %8.1f MB peak  exit %d\n    %s\n",
              what.c_str(), f.wall_s, f.user_s, f.sys_s, f.peak_rss_kb / 1024.0, f.exit_status,
              f.last_err.c_str());
}

}  // namespace vrixbench

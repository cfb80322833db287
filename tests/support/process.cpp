#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

extern char** environ;

namespace vrixtest {
namespace {

// VmHWM of a running process, in KiB, once it runs `program` (the name the
// kernel keeps: the file's name cut to 15 bytes); 0 before its exec or when
// it cannot be read.
long PeakRssKb(pid_t pid, const std::string& program) {
  const std::string name = program.substr(program.rfind('/') + 1).substr(0, 15);
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  bool running_program = false;
  while (std::getline(status, line)) {
    if (line.rfind("Name:", 0) == 0) {
      const std::size_t at = line.find_first_not_of(" \t", 5);
      running_program = at != std::string::npos && line.substr(at) == name;
    }
    if (line.rfind("VmHWM:", 0) == 0) return running_program ? std::atol(line.c_str() + 6) : 0;
  }
  return 0;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const ProcessOptions& options) {
  ProcessResult result;
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return result;
  }
  int in_pipe[2] = {-1, -1};
  if (options.input && ::pipe2(in_pipe, O_CLOEXEC) != 0) {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    return result;
  }

  // Everything the child needs is prepared before fork: the child of a
  // threaded process may only make async-signal-safe calls.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    if (options.env.count(name) == 0) env_strings.push_back(entry);
  }
  for (const auto& kv : options.env) {
    if (!kv.second.empty()) env_strings.push_back(kv.first + "=" + kv.second);
  }
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(&s[0]);
  argp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::signal(SIGPIPE, SIG_DFL);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(127);
    if (options.input) {
      ::dup2(in_pipe[0], 0);
    } else {
      int devnull = ::open("/dev/null", O_RDONLY);
      if (devnull >= 0) ::dup2(devnull, 0);
    }
    if (options.stack_limit_bytes > 0) {
      struct rlimit rl;
      rl.rlim_cur = static_cast<rlim_t>(options.stack_limit_bytes);
      rl.rlim_max = static_cast<rlim_t>(options.stack_limit_bytes);
      ::setrlimit(RLIMIT_STACK, &rl);
    }
    if (options.obey_file_modes) {
      // Out of the bounding set, root's execve cannot grant them again.
      ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
      ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
    }
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (in_pipe[0] >= 0) ::close(in_pipe[0]);
  if (pid < 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    if (in_pipe[1] >= 0) ::close(in_pipe[1]);
    return result;
  }
  // The input goes in as the child takes it, between reads of its output.
  std::size_t input_done = 0;
  if (in_pipe[1] >= 0) {
    // A child that stops reading early must fail the write, not kill the
    // test (the child starts with the default disposition again).
    ::signal(SIGPIPE, SIG_IGN);
    ::fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    if (options.input->empty()) {
      ::close(in_pipe[1]);
      in_pipe[1] = -1;
    }
  }

  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::seconds(options.timeout_seconds);
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    struct pollfd in_fd = {in_pipe[1], POLLOUT, 0};
    struct pollfd all[3] = {fds[0], fds[1], in_fd};
    int n = ::poll(all, in_pipe[1] >= 0 ? 3 : 2, static_cast<int>(std::min<long>(left, 50)));
    result.program_peak_rss_kb = std::max(result.program_peak_rss_kb, PeakRssKb(pid, argv[0]));
    if (n < 0 && errno == EINTR) continue;
    fds[0].revents = all[0].revents;
    fds[1].revents = all[1].revents;
    if (in_pipe[1] >= 0 && all[2].revents != 0) {
      const ssize_t put = ::write(in_pipe[1], options.input->data() + input_done,
                                  options.input->size() - input_done);
      if (put > 0) input_done += static_cast<std::size_t>(put);
      // Done, or the child closed its end: nothing more goes in.
      if (input_done == options.input->size() || (put < 0 && errno != EAGAIN && errno != EINTR)) {
        ::close(in_pipe[1]);
        in_pipe[1] = -1;
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  if (in_pipe[1] >= 0) ::close(in_pipe[1]);
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.peak_rss_kb = usage.ru_maxrss;
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace vrixtest

#include "cli_env.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>


extern char** environ;

namespace clitest {

namespace {
constexpr vrixtest::TestAccount kAccount{kAccessId, kSecretKey, kSecretId};
}  // namespace

vrixemu::Emulator& Emu() {
  static std::unique_ptr<vrixemu::Emulator> emulator =
      vrixtest::StartEmulatorFor(kAccount, kPageSize);
  return *emulator;
}

std::string WriteConfig(const vrixtest::TempDir& dir, const std::string& bucket) {
  std::string path = dir.WriteFile("vrix.ini", vrixtest::ConfigText(kAccount, bucket));
  ::chmod(path.c_str(), 0600);
  return path;
}

namespace {
std::map<std::string, std::string> HostEnv() {
  return {{"VRIX_API_HOST", Emu().HostPort()}, {"VRIX_DOWNLOAD_HOST", Emu().HostPort()}};
}
}  // namespace

vrixtest::ProcessResult Vrix(const std::vector<std::string>& args,
                             vrixtest::ProcessOptions options) {
  for (auto& [k, v] : HostEnv()) options.env.emplace(k, v);
  std::vector<std::string> argv{VRIX_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return vrixtest::RunProcess(argv, options);
}

vrixtest::ProcessResult VrixOnTerminal(const std::vector<std::string>& args, bool output_too) {
  vrixtest::ProcessResult result;
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return result;
  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  for (auto& [k, v] : HostEnv()) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{VRIX_BIN};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(&s[0]);
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(output_too ? slave : out_pipe[1], 1);
    ::dup2(slave, 2);
    ::close(master);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(slave);
  ::close(out_pipe[1]);
  // Read both until the child closed them (EIO on the terminal side).
  pollfd fds[2] = {{master, POLLIN, 0}, {out_pipe[0], POLLIN, 0}};
  bool open[2] = {true, true};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  char buf[4096];
  while ((open[0] || open[1]) && std::chrono::steady_clock::now() < deadline) {
    for (int i = 0; i < 2; ++i) fds[i].fd = open[i] ? (i == 0 ? master : out_pipe[0]) : -1;
    if (::poll(fds, 2, 1000) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (!open[i] || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        open[i] = false;
        continue;
      }
      (i == 0 ? result.err : result.out).append(buf, static_cast<std::size_t>(n));
    }
  }
  int status = 0;
  if (open[0] || open[1]) {
    ::kill(pid, SIGKILL);
    result.timed_out = true;
  }
  ::waitpid(pid, &status, 0);
  ::close(master);
  ::close(out_pipe[0]);
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::vector<vrixemu::RecordedRequest> RequestsTo(const std::string& api) {
  std::vector<vrixemu::RecordedRequest> out;
  for (auto& r : Emu().Requests()) {
    if (r.target.rfind(api + "?", 0) == 0) out.push_back(r);
  }
  return out;
}

VrixCommand::VrixCommand(const std::vector<std::string>& args) {
  for (char** e = environ; *e != nullptr; ++e) env_strings_.emplace_back(*e);
  env_strings_.push_back("VRIX_API_HOST=" + Emu().HostPort());
  env_strings_.push_back("VRIX_DOWNLOAD_HOST=" + Emu().HostPort());
  argv_strings_.push_back(VRIX_BIN);
  argv_strings_.insert(argv_strings_.end(), args.begin(), args.end());
  for (auto& s : argv_strings_) argv_.push_back(&s[0]);
  argv_.push_back(nullptr);
  for (auto& s : env_strings_) envp_.push_back(&s[0]);
  envp_.push_back(nullptr);
}

void VrixCommand::Exec() {
  ::execve(argv_[0], argv_.data(), envp_.data());
  ::_exit(127);
}

pid_t SpawnVrix(const std::vector<std::string>& args, const std::string& out_file) {
  VrixCommand command(args);
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    int out = out_file.empty() ? null : ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(null, 2);
    command.Exec();
  }
  return pid;
}


}  // namespace clitest

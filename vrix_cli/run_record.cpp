#include "run_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include <CLI/CLI.hpp>

#include "context.h"
#include "printer.h"
#include "settings.h"

namespace vrixcli {
namespace {

const char* LevelName(RunRecord::Level level) {
  switch (level) {
    case RunRecord::Level::kDebug: return "DEBUG";
    case RunRecord::Level::kInfo: return "INFO";
    case RunRecord::Level::kWarn: return "WARN";
    case RunRecord::Level::kError: return "ERROR";
  }
  return "INFO";
}

// "2026-12-18T03:05:06.123Z".
std::string NowWithMillis() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::string text = IsoTime(now.tv_sec, true);
  char ms[24];
  std::snprintf(ms, sizeof ms, ".%03ldZ", now.tv_nsec / 1000000);
  if (!text.empty() && text.back() == 'Z') text.pop_back();
  return text + ms;
}

// The folder of `path` ("." for a bare name).
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Why the figures cannot be written to `path`; empty when they can be tried.
std::string FigureFileProblem(const char* flag, const std::string& path) {
  if (path.empty()) return std::string(flag) + " FILE is empty";
  if (path.back() == '/') return std::string(flag) + " \"" + Printable(path) + "\" names a folder";
  struct stat st {};
  const std::string folder = FolderOf(path);
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::string(flag) + " \"" + Printable(path) + "\": no folder " + Printable(folder);
  }
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return std::string(flag) + " \"" + Printable(path) + "\" is a folder";
  }
  return "";
}

// A Prometheus label value: backslash, double quote and line feed escaped.
std::string LabelValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string ParsedCommand(CLI::App* app) {
  std::string words;
  for (CLI::App* at = app; at != nullptr;) {
    CLI::App* next = nullptr;
    for (CLI::App* sub : at->get_subcommands()) {
      if (sub->parsed()) {
        next = sub;
        words += (words.empty() ? "" : " ") + sub->get_name();
        break;
      }
    }
    at = next;
  }
  return words;
}

bool CommandChanges(const std::string& command) {
  static const std::set<std::string> changing{
      "put",        "get",           "rm",         "rmdir",      "mv",   "mkdir", "meta set",
      "bucket create", "bucket rm", "bucket set", "sync",       "copy", "check"};
  return changing.count(command) > 0;
}

RunRecord& RunRecord::Current() {
  // Never destroyed: workers may still count while exit handlers run.
  static RunRecord* const record = new RunRecord();
  return *record;
}

bool RunRecord::Start(const RunOutputs& outputs, const std::string& command, std::string* error) {
  if (log_fd_ >= 0) ::close(log_fd_);  // a run of this process before that never finished
  log_fd_ = -1;
  started_run_ = false;
  outputs_ = outputs;
  command_ = command;
  for (std::atomic<std::uint64_t>* n :
       {&files_, &bytes_, &deletes_, &skipped_, &differ_, &failures_, &retries_}) {
    n->store(0);
  }
  dry_run_ = false;
  output_is_data_ = false;
  start_ = std::chrono::steady_clock::now();
  started_ = static_cast<std::int64_t>(::time(nullptr));
  for (const auto& [flag, path] : {std::pair<const char*, const std::string&>{"--stats", outputs.stats_file},
                                   {"--metrics-file", outputs.metrics_file}}) {
    if (path.empty()) continue;
    if (std::string why = FigureFileProblem(flag, path); !why.empty()) {
      *error = why;
      return false;
    }
  }
  if (!outputs.log_file.empty()) {
    // Not followed when it is a link, and never waited on (a FIFO).
    const int fd = ::open(outputs.log_file.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      const int err = fd < 0 ? errno : 0;
      if (fd >= 0) ::close(fd);
      *error = "--log-file \"" + Printable(outputs.log_file) + "\": " +
               (err == ELOOP ? std::string("is a symbolic link")
                             : err != 0 ? std::string(std::strerror(err)) : "not a regular file");
      return false;
    }
    ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
    log_fd_ = fd;
    Log(Level::kInfo, "start " + command);
  }
  started_run_ = true;
  return true;
}

void RunRecord::Log(Level level, const std::string& text) {
  if (log_fd_ < 0) return;
  // A line break inside an event would split it: each is written as "\n".
  std::string line = NowWithMillis() + " " + std::to_string(::getpid()) + " " + LevelName(level) +
                     " " + command_ + ": ";
  for (char c : text) {
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      line += c;
    }
  }
  line += '\n';
  // One write for the whole line: with O_APPEND, lines of concurrent runs
  // stay whole.
  ssize_t n;
  do {
    n = ::write(log_fd_, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
}

RunFigures RunRecord::Figures(int exit_status) const {
  RunFigures f;
  f.command = command_;
  f.files = files_.load();
  f.bytes = bytes_.load();
  f.deletes = deletes_.load();
  f.skipped = skipped_.load();
  f.differ = differ_.load();
  f.failures = failures_.load();
  f.retries = retries_.load();
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  f.exit_status = exit_status;
  f.dry_run = dry_run_.load();
  f.started = started_;
  return f;
}

std::string StatsJson(const RunFigures& f) {
  Fields fields;
  fields.Text("command", f.command)
      .Signed("exit_status", f.exit_status)
      .Number("files", f.files)
      .Number("bytes", f.bytes)
      .Number("deletes", f.deletes)
      .Number("skipped", f.skipped)
      .Number("failures", f.failures)
      .Number("retries", f.retries)
      .Fraction("seconds", f.seconds)
      .Time("started", f.started)
      .Flag("dry_run", f.dry_run);
  return fields.Json() + "\n";
}

std::string MetricsText(const RunFigures& f) {
  const std::string label = "{command=\"" + LabelValue(f.command) + "\"}";
  std::string out;
  auto metric = [&](const char* name, const char* help, const std::string& value) {
    out += std::string("# HELP ") + name + " " + help + "\n";
    out += std::string("# TYPE ") + name + " gauge\n";
    out += std::string(name) + label + " " + value + "\n";
  };
  char seconds[64];
  std::snprintf(seconds, sizeof seconds, "%.3f", f.seconds);
  metric("vrix_run_files", "Files the last run copied.", std::to_string(f.files));
  metric("vrix_run_bytes", "Bytes of the files the last run copied.", std::to_string(f.bytes));
  metric("vrix_run_deletes", "Files the last run deleted.", std::to_string(f.deletes));
  metric("vrix_run_failures", "Errors the last run told.", std::to_string(f.failures));
  metric("vrix_run_retries", "Request tries of the last run that failed and were tried again.",
         std::to_string(f.retries));
  metric("vrix_run_duration_seconds", "How long the last run took.", seconds);
  metric("vrix_run_exit_status", "The exit status of the last run.", std::to_string(f.exit_status));
  metric("vrix_run_start_time_seconds", "When the last run started, seconds since the epoch.",
         std::to_string(f.started));
  return out;
}

bool WriteFileAtomically(const std::string& path, const std::string& content, unsigned mode,
                         std::string* error) {
  const std::string folder = FolderOf(path);
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A dot name: the textfile collector reads only names ending in ".prom".
  std::string temp = (folder == "/" ? "/" : folder + "/") + "." + name + ".XXXXXX";
  const int fd = ::mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot create a temporary file in " + Printable(folder) + ": " + std::strerror(errno);
    return false;
  }
  bool ok = WriteAll(fd, content) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  const int err = errno;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(temp.c_str());
    *error = "cannot write " + Printable(temp) + ": " + std::strerror(err);
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    *error = "cannot rename " + Printable(temp) + " to " + Printable(path) + ": " +
             std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  // The rename itself lasts once the folder is synced.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

void RunRecord::Summarize(int status, const Settings& settings, Io& io) {
  const RunFigures f = Figures(status);
  if (settings.json && CommandChanges(command_) && !output_is_data_) {
    Fields summary;
    summary.Text("action", "summary")
        .Text("command", command_)
        .Number("copied", f.files)
        .Number("bytes", f.bytes)
        .Number("deleted", f.deletes)
        .Number("skipped", f.skipped)
        .Number("failed", f.failures);
    if (command_ == "check") summary.Number("differ", f.differ);
    summary.Fraction("seconds", f.seconds).Flag("dry_run", f.dry_run).Signed("exit_status", status);
    io.out << summary.Json() << "\n";
  }
}

int RunRecord::Finish(int status, std::ostream& err) {
  if (!started_run_) return status;
  started_run_ = false;
  const RunFigures f = Figures(status);
  int result = status;
  auto write = [&](const char* flag, const std::string& path, const std::string& content) {
    if (path.empty()) return;
    std::string error;
    if (!WriteFileAtomically(path, content, 0644, &error)) {
      err << "vrix: " << flag << ": " << error << "\n";
      Log(Level::kError, std::string(flag) + ": " + error);
      if (result == 0) result = 1;
    }
  };
  write("--stats", outputs_.stats_file, StatsJson(f));
  write("--metrics-file", outputs_.metrics_file, MetricsText(f));
  if (log_fd_ >= 0) {
    std::string stats = StatsJson(Figures(result));
    stats.pop_back();
    Log(status == 0 ? Level::kInfo : Level::kError, "end, exit status " + std::to_string(result) + " " + stats);
    ::close(log_fd_);
    log_fd_ = -1;
  }
  return result;
}

}  // namespace vrixcli

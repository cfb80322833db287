// Runs a program as a child process and collects what it wrote.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vrixtest {

struct ProcessResult {
  int exit_status = -1;  // exit code, or -1 when killed by a signal
  int signal = 0;        // the signal that ended the child, if any
  bool timed_out = false;
  std::string out;       // standard output
  std::string err;       // standard error
  long peak_rss_kb = 0;  // the child's peak resident memory (VmHWM), in KiB
  // The peak of the program alone, in KiB: the highest VmHWM read from /proc
  // while it ran (every 50 ms at least, and whenever it read or wrote).
  // peak_rss_kb also counts what the child shared with this process until
  // its exec, which a test process holding much memory makes large.
  long program_peak_rss_kb = 0;
};

struct ProcessOptions {
  // Variables set (or, with an empty value, removed) on top of this
  // process's environment.
  std::map<std::string, std::string> env;
  int timeout_seconds = 120;  // the child is killed after this
  long stack_limit_bytes = 0;  // RLIMIT_STACK of the child when > 0
  // The child runs without the capabilities that let root pass file modes
  // (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), so a folder or file of mode
  // 000 is closed to it as to any other user. Without the right to drop
  // them (CAP_SETPCAP) the child keeps them.
  bool obey_file_modes = false;
  // Written to the child's standard input through a pipe as the child reads
  // it, and the pipe closed after it; without it standard input is
  // /dev/null.
  std::optional<std::string> input;
  std::string cwd;  // the child's working folder when not empty
};

// argv[0] is the program's path; it is also passed as the child's argv[0].
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const ProcessOptions& options = ProcessOptions());

}  // namespace vrixtest

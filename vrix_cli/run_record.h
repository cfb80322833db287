// What a run leaves for later: its log file, its figures and the summary
// record of a command that changes something.
//
//   --log-file FILE      every event of the run, one line each:
//                        "2026-12-18T03:05:06.123Z 4711 INFO put: uploaded a -> /a"
//                        (UTC time, process id, level, text). The file is
//                        opened for appending and each line goes out in one
//                        write, so runs sharing a file never mix within a line.
//   --stats FILE         the run's figures as one JSON object, at the end.
//   --metrics-file FILE  the same figures in the Prometheus text format, for
//                        node_exporter's textfile collector, labelled by
//                        command.
// Both figure files are written whole or not at all: a temporary file in the
// same folder, synced, then renamed over FILE.
//
// The figures are counted from every thread of the run; there is one record
// per process.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>

namespace CLI {
class App;
}

namespace vrixcli {

struct Io;
struct Settings;

// The global flags that name the run's own output files, and --utc.
struct RunOutputs {
  std::string log_file;
  std::string stats_file;
  std::string metrics_file;
  bool utc = false;  // text output shows times in UTC
};

// The run's figures.
struct RunFigures {
  std::string command;
  std::uint64_t files = 0;    // files copied (or, in a dry run, that would be)
  std::uint64_t bytes = 0;    // their bytes
  std::uint64_t deletes = 0;  // files deleted
  std::uint64_t skipped = 0;  // files left as they are
  std::uint64_t differ = 0;   // check: differences found
  std::uint64_t failures = 0; // errors told
  std::uint64_t retries = 0;  // request tries that failed and were tried again
  double seconds = 0;
  int exit_status = 0;
  bool dry_run = false;
  std::int64_t started = 0;  // seconds since the epoch
};

// The words of the command `app` parsed ("put", "bucket rm"); empty when none.
std::string ParsedCommand(CLI::App* app);

// Whether --json ends `command` with a summary record: every command that
// changes something, and check, whose summary counts the differences.
bool CommandChanges(const std::string& command);

class RunRecord {
 public:
  enum class Level { kDebug, kInfo, kWarn, kError };

  // The process's record.
  static RunRecord& Current();

  // Takes the flags; checks before any request that the log file can be
  // opened and the figure files' folders exist. False with one line in
  // *error.
  bool Start(const RunOutputs& outputs, const std::string& command, std::string* error);
  const RunOutputs& outputs() const { return outputs_; }

  // A line of the log file; nothing without one.
  void Log(Level level, const std::string& text);
  bool logging() const { return log_fd_ >= 0; }

  void Copied(std::uint64_t bytes) {
    files_.fetch_add(1);
    bytes_.fetch_add(bytes);
  }
  void Deleted() { deletes_.fetch_add(1); }
  void Skipped() { skipped_.fetch_add(1); }
  void Differs() { differ_.fetch_add(1); }
  void Failed() { failures_.fetch_add(1); }
  void Retried() { retries_.fetch_add(1); }
  void MarkDryRun() { dry_run_ = true; }
  // Standard output carries a file's bytes (get REMOTE -): no record may
  // follow them.
  void OutputIsData() { output_is_data_ = true; }

  RunFigures Figures(int exit_status) const;

  // The end of a command that ran and ended with `status`: with --json, for
  // a command that changes something, the summary record on standard output.
  void Summarize(int status, const Settings& settings, Io& io);
  // The end of the run, however it ended after Start: the last line of the
  // log, the stats and metrics files. The status to exit with: `status`, or
  // 1 after a line on `err` when a file could not be written. Nothing
  // without a Start.
  int Finish(int status, std::ostream& err);

 private:
  RunRecord() = default;

  bool started_run_ = false;
  RunOutputs outputs_;
  std::string command_;
  int log_fd_ = -1;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::int64_t started_ = 0;
  std::atomic<std::uint64_t> files_{0}, bytes_{0}, deletes_{0}, skipped_{0}, differ_{0},
      failures_{0}, retries_{0};
  std::atomic<bool> dry_run_{false};
  bool output_is_data_ = false;
};

// The figures as the --stats file holds them: one JSON object.
std::string StatsJson(const RunFigures& figures);
// The figures in the Prometheus text format, ending in a line end.
std::string MetricsText(const RunFigures& figures);
// Writes `content` to `path` whole or not at all: a temporary file in the
// same folder, synced, made `mode`, renamed over `path`. False with *error.
bool WriteFileAtomically(const std::string& path, const std::string& content, unsigned mode,
                         std::string* error);

}  // namespace vrixcli

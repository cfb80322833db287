// What a tree command tells while it runs, one event per action, and its
// closing line. Events may come from several workers at once; each is
// written whole.
//
// Text: failures always, on standard error, "vrix: COMMAND PATH: CAUSE";
// with -v one line per copied, deleted, skipped-for-a-reason or made entry
// on standard output ("uploaded L -> R", "deleted R"); with --dry-run the
// same lines as "would upload L -> R", also without -v. The summary goes
// to standard error unless -q:
//   vrix: 12 files, 3.4 MiB in 1.2 s (2.8 MiB/s), 2 deleted, 40 skipped, 0 failed
// --json: every event, failures included, as one JSON object a line on
// standard output through the printer, and the run's summary last as
// {"action":"summary",...} (run_record.h); every event also goes to the log
// file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "context.h"

namespace vrixcli {

class TreeReport {
 public:
  TreeReport(Context& ctx, std::string command, bool dry_run);

  // A file copied (or, in a dry run, that would be): `verb` is "upload",
  // "download" or "copy".
  void Copied(const char* verb, const std::string& from, const std::string& to,
              std::uint64_t bytes);
  void Deleted(const std::string& path);
  void MadeFolder(const std::string& path);
  // A file left as it is. `told`: the reason is worth a line at -v (a
  // symbolic link skipped); an unchanged file is only counted.
  void Skipped(const std::string& path, const std::string& reason, bool told);
  // A failed item: the run goes on, and nothing will be deleted.
  void Failed(const std::string& path, const std::string& cause);
  // check: a path on one side only, or on both with other contents.
  void Differs(const char* kind, const std::string& path);
  // One line on standard error (and a JSON "note" with --json).
  void Note(const std::string& text);

  std::uint64_t copied() const { return copied_.load(); }
  std::uint64_t deleted() const { return deleted_.load(); }
  std::uint64_t failed() const { return failed_.load(); }
  std::uint64_t differ() const { return differ_.load(); }
  std::uint64_t skipped() const { return skipped_.load(); }
  // The closing line (text unless -q; JSON always with --json).
  void Summary();
  // "N files, B in T (R/s), D deleted, S skipped, F failed".
  std::string SummaryText() const;

 private:

  Context& ctx_;
  std::string command_;
  bool dry_run_;
  std::chrono::steady_clock::time_point start_;
  std::mutex mu_;
  std::atomic<std::uint64_t> copied_{0}, bytes_{0}, deleted_{0}, skipped_{0}, failed_{0},
      differ_{0};
};

}  // namespace vrixcli

/*
 * Reports the events of a tree command and its closing summary. Each event method counts into an
 * atomic, so workers may call it concurrently. It also passes the count to RunRecord::Current().
 * It then builds a Fields record plus a text line and hands both to Printer::Event; an empty line
 * means the text output shows nothing. The constructor takes the start time that SummaryText
 * measures from. Note and Summary write standard error under mu_, so their lines come out whole.
 */
#include "tree_report.h"

#include <cstdio>

#include "format.h"
#include "printer.h"
#include "run_record.h"

namespace vrixcli {

TreeReport::TreeReport(Context& ctx, std::string command, bool dry_run)
    : ctx_(ctx),
      command_(std::move(command)),
      dry_run_(dry_run),
      start_(std::chrono::steady_clock::now()) {
  // The run record learns of the dry run before any event is reported.
  if (dry_run_) RunRecord::Current().MarkDryRun();
}

// Every event goes to the printer: its JSON record with --json, else the
// line when one is due (empty: none); and to the log file either way.

void TreeReport::Copied(const char* verb, const std::string& from, const std::string& to,
                        std::uint64_t bytes) {
  copied_.fetch_add(1);
  bytes_.fetch_add(bytes);
  RunRecord::Current().Copied(bytes);
  Fields f;
  f.Text("action", verb).Text("from", from).Text("to", to).Number("bytes", bytes);
  if (dry_run_) f.Flag("dry_run", true);
  std::string line;
  // A text line appears only with -v or in a dry run; otherwise it stays empty.
  if (dry_run_ || ctx_.settings.verbosity >= 1) {
    const std::string v = verb;
    // Past tense: "copy" becomes "copied", a verb ending in 'e' adds "d" ("upload" becomes
    // "uploaded"), and any other adds "ed".
    const std::string done = v == "copy" ? "copied" : v + (v.back() == 'e' ? "d" : "ed");
    line = (dry_run_ ? "would " + std::string(verb) : done) + " " + Printable(from) + " -> " +
           Printable(to) + "\n";
  }
  Printer(ctx_).Event(f, line);
}

void TreeReport::Deleted(const std::string& path) {
  deleted_.fetch_add(1);
  RunRecord::Current().Deleted();
  Fields f;
  f.Text("action", "delete").Text("path", path);
  if (dry_run_) f.Flag("dry_run", true);
  Printer(ctx_).Event(f, dry_run_ || ctx_.settings.verbosity >= 1
                             ? (dry_run_ ? "would delete " : "deleted ") + Printable(path) + "\n"
                             : "");
}

// Folders made are not counted anywhere.
void TreeReport::MadeFolder(const std::string& path) {
  Fields f;
  f.Text("action", "mkdir").Text("path", path);
  if (dry_run_) f.Flag("dry_run", true);
  // A dry run shows no line for a folder even at -v; only the record is passed on.
  Printer(ctx_).Event(f, !dry_run_ && ctx_.settings.verbosity >= 1
                             ? "made folder " + Printable(path) + "\n"
                             : "");
}

void TreeReport::Skipped(const std::string& path, const std::string& reason, bool told) {
  skipped_.fetch_add(1);
  RunRecord::Current().Skipped();
  // An untold skip, such as an unchanged file, is still counted but never reported.
  if (!told) return;
  Fields f;
  f.Text("action", "skip").Text("path", path).Text("reason", reason);
  Printer(ctx_).Event(f, ctx_.settings.verbosity >= 1
                             ? "skipped " + Printable(path) + ": " + reason + "\n"
                             : "");
}

void TreeReport::Failed(const std::string& path, const std::string& cause) {
  failed_.fetch_add(1);
  // The text of a failure goes through ctx_.Error whatever the verbosity. The JSON record is added
  // only with --json.
  ctx_.Error(command_ + " " + path, cause);
  if (ctx_.settings.json) {
    Printer(ctx_).Record(Fields().Text("action", "fail").Text("path", path).Text("error", cause), "");
  }
}

void TreeReport::Differs(const char* kind, const std::string& path) {
  differ_.fetch_add(1);
  RunRecord::Current().Differs();
  // Differences always get a text line, with no -v needed.
  Printer(ctx_).Event(Fields().Text("action", kind).Text("path", path),
                      std::string(kind) + " " + Printable(path) + "\n");
}

void TreeReport::Note(const std::string& text) {
  {
    std::lock_guard<std::mutex> hold(mu_);
    ctx_.io.err << "vrix: " << text << "\n";
    ctx_.io.err.flush();
  }
  RunRecord& run = RunRecord::Current();
  // The warning reaches the log only when the run record is logging.
  if (run.logging()) run.Log(RunRecord::Level::kWarn, text);
  if (ctx_.settings.json) {
    Printer(ctx_).Record(Fields().Text("action", "note").Text("text", text), "");
  }
}

std::string TreeReport::SummaryText() const {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.1f s", seconds);
  const std::uint64_t files = copied(), bytes = bytes_.load();
  // A run too short to measure shows no rate rather than an absurd one.
  const std::string rate =
      seconds >= 0.001
          ? HumanBytes(static_cast<ByteCount>(static_cast<double>(bytes) / seconds)) + "/s"
          : "-";
  return (dry_run_ ? "(dry run) " : "") + Counted(files, "file", "files") + ", " +
         HumanBytes(bytes) + " in " + elapsed + " (" + rate + "), " + GroupThousands(deleted()) +
         " deleted, " + GroupThousands(skipped()) + " skipped, " + GroupThousands(failed()) +
         " failed";
}

void TreeReport::Summary() {
  // With --json the run's summary record ends the output (run_record.h).
  if (ctx_.settings.quiet) return;
  std::lock_guard<std::mutex> hold(mu_);
  ctx_.io.err << "vrix: " << SummaryText() << "\n";
  ctx_.io.err.flush();
}

}  // namespace vrixcli

// du, count, ls and urls: each a visitor over the walk engine. The engine
// fetches the pages (on --jobs workers, retried and paced as the run says)
// and calls the visitor on this thread in depth-first listing order, so the
// visitors need no locks.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "checkpoint.h"
#include "du_picture.h"
#include "format.h"
#include "mtime_attribute.h"
#include "printer.h"
#include "remote_tree.h"
#include "vrixsdk/client.h"
#include "vrixsdk/printable.h"
#include "progress.h"
#include "selected_dirs.h"
#include "stop_signals.h"
#include "walk_commands.h"
#include "walk_state.h"

namespace vrixcli {

std::string WalkStart(const std::string& path) {
  std::string start = RemotePath(path);
  if (start.back() != '/') start.push_back('/');
  return start;
}

namespace {

std::size_t DepthOf(const std::string& dir) {
  return static_cast<std::size_t>(std::count(dir.begin(), dir.end(), '/'));
}

// ---- the visitor every command builds on -------------------------------------

class CommandVisitor : public WalkVisitor {
 public:
  CommandVisitor(Context& ctx, bool keep_going) : ctx_(ctx), keep_going_(keep_going) {}

  PathJoin Join() const override { return PathJoin::kTrailingSlash; }
  void OnFailedTry(const FailedTry&) override {}

  void OnPageFailed(const std::string& dir, const ListingPage& page) override {
    std::string cause = "the listing failed";
    if (!page.failed_tries.empty()) {
      cause = Describe(page.failed_tries.back().status);
      if (Absorbed(dir, page.failed_tries.back().status, cause)) return;
    }
    DirFailed(dir, cause);
  }

  void OnRefused(const std::string& dir, const Refusal& refusal) override {
    std::string cause;
    switch (refusal.kind) {
      case Refusal::kBadName:
        cause = "the listing holds an unusable name \"" + Printable(refusal.text) + "\"";
        break;
      case Refusal::kNoAdvance:
        cause = "the listing does not move on past \"" + Printable(refusal.text) + "\"";
        break;
      case Refusal::kCycle:
        cause = "the listing comes back to \"" + Printable(refusal.text) + "\"";
        break;
    }
    DirFailed(dir, cause);
  }

  void OnPage(const std::string& dir, const ListingPage& page) override {
    if (counters_ != nullptr) counters_->pages.fetch_add(1, std::memory_order_relaxed);
    Page(dir, page);
  }

  void OnFile(const std::string& dir, const Entry& file) override {
    if (selection_ != nullptr && !selection_->Takes(dir.substr(start_size_) + file.name)) return;
    ++totals_.files;
    if (file.size) {
      totals_.bytes += *file.size;
    } else {
      ++totals_.files_without_size;
    }
    if (counters_ != nullptr) {
      counters_->files.fetch_add(1, std::memory_order_relaxed);
      // Only this thread writes it; the meter shows what 64 bits can.
      counters_->bytes.store(Saturated64(totals_.bytes), std::memory_order_relaxed);
    }
    File(dir, file);
  }

  void OnDirEnd(const std::string& dir, bool walked) override {
    ++totals_.dirs;
    if (counters_ != nullptr) counters_->dirs.fetch_add(1, std::memory_order_relaxed);
    DirEnd(dir, walked);
  }

  void AttachProgress(ProgressCounters* counters) {
    counters_ = counters;
    counters_->files = totals_.files;
    counters_->dirs = totals_.dirs;
    counters_->bytes = Saturated64(totals_.bytes);
  }
  // Files whose path below `start` the selection does not take are left
  // out of everything, totals included, and a directory that holds none it
  // could take is not listed.
  void Select(const std::string& start, const Selection& selection) {
    selection_ = selection.TakesAll() ? nullptr : &selection;
    start_size_ = start.size();
    dirs_ = SelectedDirs(&selection, start_size_);
  }
  const DirFilter* Dirs() const override { return selection_ != nullptr ? &dirs_ : nullptr; }
  void Restore(const WalkState& state) {
    totals_ = state.totals;
    failed_dirs_ = state.failed_dirs;
  }
  const WalkTotals& totals() const { return totals_; }
  const std::vector<std::string>& failed_dirs() const { return failed_dirs_; }
  // What a resumable walk keeps of the visitor beyond its totals: false
  // (the error told) when it cannot be saved. Restoring checks it against
  // the frontier the walk goes on from.
  virtual bool SaveExtra(std::string* extra) const {
    extra->clear();
    return true;
  }
  virtual bool RestoreExtra(const std::string& extra, const WalkFrontier&, std::string* why) {
    *why = "holds more than this command saves";
    return extra.empty();
  }

 protected:
  virtual void Page(const std::string&, const ListingPage&) {}
  virtual void File(const std::string&, const Entry&) {}
  virtual void DirEnd(const std::string&, bool) {}
  virtual void Failed(const std::string&) {}
  // A failed listing the command tells otherwise (ls of a file); true when
  // it is not to be told as a failed directory.
  virtual bool Absorbed(const std::string&, const vrixsdk::Status&, const std::string&) {
    return false;
  }

  Context& ctx_;
  const Selection* selection_ = nullptr;  // null: every file

 private:
  void DirFailed(const std::string& dir, const std::string& cause) {
    Failed(dir);
    failed_dirs_.push_back(dir);
    ctx_.Error(dir, cause + (keep_going_ ? " (skipped)" : ""));
  }

  bool keep_going_;
  WalkTotals totals_;
  std::vector<std::string> failed_dirs_;
  ProgressCounters* counters_ = nullptr;
  std::size_t start_size_ = 0;
  SelectedDirs dirs_;
};

// ---- checkpoints ---------------------------------------------------------------

class FileCheckpoint : public WalkCheckpoint {
 public:
  FileCheckpoint(Context& ctx, const WalkOptions& options, std::string start,
                 std::string command, const CommandVisitor& visitor)
      : ctx_(ctx),
        file_(options.checkpoint),
        every_(std::chrono::seconds(options.checkpoint_every)),
        start_(std::move(start)),
        command_(std::move(command)),
        visitor_(visitor),
        next_(std::chrono::steady_clock::now() + every_) {}

  bool Due() override {
    return CaughtStopSignal() != 0 || std::chrono::steady_clock::now() >= next_ || !ctx_.io.out;
  }

  bool Save(const WalkFrontier& frontier) override {
    // What the visitor printed for the entries behind the frontier must be
    // out before the file says they are done: a resumed walk does not print
    // them again. Standard output that failed ends the walk unsaved (the
    // failure is told once the run ends).
    ctx_.io.out.flush();
    if (!ctx_.io.out) {
      write_failed_ = true;
      return false;
    }
    WalkState state{command_, visitor_.totals(), visitor_.failed_dirs(), frontier, ""};
    if (!visitor_.SaveExtra(&state.extra)) {
      write_failed_ = true;
      return false;
    }
    Checkpoint checkpoint{ctx_.bucket, start_, SerializeWalkState(state)};
    std::string error;
    if (!WriteCheckpoint(file_, checkpoint, &error)) {
      ctx_.io.err << "vrix: checkpoint " << Printable(file_) << ": " << vrixsdk::ControlsEscaped(error) << "\n";
      write_failed_ = true;
      return false;
    }
    next_ = std::chrono::steady_clock::now() + every_;
    return CaughtStopSignal() == 0;
  }

  bool write_failed() const { return write_failed_; }

 private:
  Context& ctx_;
  std::string file_;
  std::chrono::steady_clock::duration every_;
  std::string start_;
  std::string command_;
  const CommandVisitor& visitor_;
  std::chrono::steady_clock::time_point next_;
  bool write_failed_ = false;
};

// Without a checkpoint file: ends the walk once standard output failed, so
// output nobody can read costs no more requests.
class OutputWatch : public WalkCheckpoint {
 public:
  explicit OutputWatch(const std::ostream& out) : out_(out) {}
  bool Due() override { return !out_; }
  bool Save(const WalkFrontier&) override { return false; }

 private:
  const std::ostream& out_;
};

// Why a saved walk cannot be resumed, checked whole before the walk
// uses any of it; empty when it can.
std::string SavedWalkProblem(Context& ctx, const std::string& payload, const std::string& start,
                             const std::string& command, WalkState* saved) {
  std::string why;
  if (!ParseWalkState(payload, saved, &why)) return why;
  if (saved->command != command) {
    return "belongs to 'vrix " + Printable(saved->command) + "', not 'vrix " + command + "'";
  }
  why = WalkStateProblem(*saved, start, ctx.settings.client.max_reply_bytes);
  return why.empty() ? "" : "cannot be resumed: it " + why;
}

// ---- running a walk ------------------------------------------------------------

struct WalkRun {
  WalkResult result = WalkResult::kFailed;
  int exit_status = kExitFailure;  // when the caller prints nothing
};

// Walks `start` with `visitor`, resuming from and saving to the checkpoint
// file when one is given. kComplete and kPartial leave the printing of the
// totals to the caller; every other outcome is told here.
WalkRun ExecuteWalk(Context& ctx, const std::string& start, const WalkOptions& options,
                    const std::string& command, CommandVisitor& visitor,
                    bool top_level_only = false) {
  visitor.Select(start, options.selection);
  // A saved walk holds totals of the files its selection took: it goes on
  // only under the same selection.
  const std::string selection = options.selection.Describe();
  const std::string saved_as = selection.empty() ? command : command + " " + selection;
  WalkRun run;
  WalkState saved;
  const WalkFrontier* resume = nullptr;
  if (!options.checkpoint.empty()) {
    std::string payload, error;
    switch (ReadCheckpoint(options.checkpoint, ctx.bucket, start, &payload, &error)) {
      case CheckpointRead::kAbsent:
        break;
      case CheckpointRead::kLoaded:
        if (std::string why = SavedWalkProblem(ctx, payload, start, saved_as, &saved);
            !why.empty()) {
          ctx.io.err << "vrix: checkpoint " << Printable(options.checkpoint) << " " << why << "\n";
          run.exit_status = kExitUsage;
          return run;
        }
        if (std::string why; !visitor.RestoreExtra(saved.extra, saved.frontier, &why)) {
          ctx.io.err << "vrix: checkpoint " << Printable(options.checkpoint) << " " << why << "\n";
          run.exit_status = kExitUsage;
          return run;
        }
        visitor.Restore(saved);
        resume = &saved.frontier;
        break;
      // The error names the file.
      case CheckpointRead::kMismatch:
      case CheckpointRead::kCorrupt:
        ctx.io.err << "vrix: " << vrixsdk::ControlsEscaped(error) << "\n";
        run.exit_status = kExitUsage;
        return run;
      case CheckpointRead::kIoError:
        ctx.io.err << "vrix: " << vrixsdk::ControlsEscaped(error) << "\n";
        return run;
    }
  }

  std::unique_ptr<FileCheckpoint> hook;
  OutputWatch output_watch(ctx.io.out);
  if (!options.checkpoint.empty()) {
    hook = std::make_unique<FileCheckpoint>(ctx, options, start, saved_as, visitor);
  }

  ProgressMeter meter(ctx.ShowProgress(), ctx.io.err_fd, ProgressKind::kWalk);
  visitor.AttachProgress(&meter.counters());
  vrixsdk::WalkOptions walk;
  walk.jobs = ctx.settings.jobs;
  walk.keep_going = options.keep_going;
  walk.checkpoint = hook != nullptr ? static_cast<WalkCheckpoint*>(hook.get()) : &output_watch;
  walk.resume = resume;
  walk.top_level_only = top_level_only;
  run.result = ctx.client.WalkTree(ctx.bucket, start, visitor, walk);
  meter.Stop();
  // Directories given up on in an earlier run of a resumed walk leave this
  // one partial too.
  if (run.result == WalkResult::kComplete && !visitor.failed_dirs().empty()) {
    run.result = WalkResult::kPartial;
  }

  switch (run.result) {
    case WalkResult::kComplete:
    case WalkResult::kPartial:
      // A walk that ended before its first save has no file to remove.
      if (!options.checkpoint.empty() && std::remove(options.checkpoint.c_str()) != 0 &&
          errno != ENOENT) {
        ctx.io.err << "vrix: cannot remove checkpoint " << Printable(options.checkpoint) << "\n";
      }
      run.exit_status = run.result == WalkResult::kComplete ? kExitOk : kExitPartial;
      break;
    case WalkResult::kInterrupted: {
      const int signo = CaughtStopSignal();
      if (hook != nullptr && !hook->write_failed()) {
        ctx.io.err << "vrix: interrupted; the walk is saved in " << Printable(options.checkpoint)
                   << ": run the same command again to go on\n";
        run.exit_status = 128 + signo;
      } else if (hook == nullptr && signo != 0) {
        ctx.io.err << "vrix: interrupted\n";
        run.exit_status = 128 + signo;
      }
      // Otherwise standard output failed, which the run reports at its end.
      break;
    }
    case WalkResult::kFailed:
      if (resume != nullptr && visitor.failed_dirs().size() == saved.failed_dirs.size()) {
        ctx.io.err << "vrix: checkpoint " << Printable(options.checkpoint)
                   << ": cannot resume from it\n";
      }
      break;
  }
  return run;
}

// A partial walk's record says so and names the directories that failed.
void AddFailedDirs(Fields* fields, const CommandVisitor& visitor, bool partial) {
  if (!partial) return;
  fields->Flag("partial", true).List("failed_dirs", visitor.failed_dirs());
}

// ---- du ------------------------------------------------------------------------

// du's line: the counts, the bytes in binary units and exactly ("12.3 GiB
// (12,345,678 bytes)"), or with `human` as du -h prints them ("12M").
void AppendTotalsLine(std::string* out, const std::string& path, const WalkTotals& t, bool json,
                      bool human, bool partial, const CommandVisitor* failures) {
  if (json) {
    Fields f;
    f.Text("path", path)
        .Text("type", "dir")
        .Number("files", t.files)
        .Number("dirs", t.dirs)
        .Number("bytes", t.bytes)
        .Number("files_without_size", t.files_without_size);
    if (failures != nullptr) AddFailedDirs(&f, *failures, partial);
    *out += f.Json() + "\n";
    return;
  }
  *out += Counted(t.files, "file", "files") + "  " + Counted(t.dirs, "dir", "dirs") + "  ";
  *out += human ? HumanSize(t.bytes)
                : HumanBytes(t.bytes) + " (" + GroupThousands(t.bytes) + " bytes)";
  *out += "  ";
  if (partial) *out += "(partial)  ";
  AppendPrintable(out, path);
  *out += "\n";
}

// Totals of every directory down to `depth` levels below the start, each
// printed when the directory ends (post-order), the start's own last.
class DuVisitor : public CommandVisitor {
 public:
  DuVisitor(Context& ctx, bool keep_going, const std::string& start, int depth, bool human)
      : CommandVisitor(ctx, keep_going), start_depth_(DepthOf(start)), depth_(depth),
        human_(human) {
    if (depth_ > 0) stack_.push_back(Frame{start, {}});
  }

 protected:
  void Page(const std::string& dir, const ListingPage&) override { Enter(dir); }
  void File(const std::string& dir, const Entry& file) override {
    if (depth_ <= 0) return;
    Enter(dir);
    WalkTotals& t = stack_.back().totals;
    ++t.files;
    if (file.size) {
      t.bytes += *file.size;
    } else {
      ++t.files_without_size;
    }
  }
  void Failed(const std::string& dir) override { Enter(dir); }
  void DirEnd(const std::string& dir, bool walked) override {
    if (depth_ <= 0) return;
    Enter(dir);
    Frame done = std::move(stack_.back());
    stack_.pop_back();
    WalkTotals& parent = stack_.back().totals;
    parent.files += done.totals.files;
    parent.dirs += done.totals.dirs + 1;
    parent.bytes += done.totals.bytes;
    parent.files_without_size += done.totals.files_without_size;
    // A directory that was not walked to its end gets no line: its totals
    // would be short. Its parent's totals are marked partial by keep-going.
    if (walked && DepthOf(dir) - start_depth_ <= static_cast<std::size_t>(depth_)) {
      AppendTotalsLine(&lines_, dir, done.totals, ctx_.settings.json, human_, false, nullptr);
    }
  }

 public:
  // The directories' lines, printed before the total once the walk is done;
  // a failed walk prints none.
  const std::string& lines() const { return lines_; }

 private:
  struct Frame {
    std::string path;
    WalkTotals totals;
  };
  // The walk tells of a directory first by its page, a file, its failure or
  // its end; the first of these opens its frame.
  void Enter(const std::string& dir) {
    if (depth_ > 0 && stack_.back().path != dir) stack_.push_back(Frame{dir, {}});
  }

  std::size_t start_depth_;
  int depth_;
  bool human_;
  std::vector<Frame> stack_;
  std::string lines_;
};

int FinishTotals(Context& ctx, const std::string& start, const WalkRun& run,
                 const CommandVisitor& visitor, bool count_only, bool human = false) {
  if (run.result != WalkResult::kComplete && run.result != WalkResult::kPartial) {
    return run.exit_status;
  }
  const bool partial = run.result == WalkResult::kPartial;
  std::string out;
  if (count_only && !ctx.settings.json) {
    out = std::to_string(visitor.totals().files) + "\n";
  } else if (count_only) {
    Fields f;
    f.Text("path", start).Text("type", "dir").Number("files", visitor.totals().files);
    AddFailedDirs(&f, visitor, partial);
    out = f.Json() + "\n";
  } else {
    AppendTotalsLine(&out, start, visitor.totals(), ctx.settings.json, human, partial, &visitor);
  }
  ctx.io.out << out;
  return run.exit_status;
}

// du with pictures: du's visitor, every event also handed to the pictures.
class PictureVisitor : public DuVisitor {
 public:
  PictureVisitor(Context& ctx, const WalkOptions& options, const std::string& start,
                 DuPicture& picture)
      : DuVisitor(ctx, options.keep_going, start, options.tree ? 0 : options.depth,
                  options.human),
        picture_(picture) {}

  bool SaveExtra(std::string* extra) const override { return picture_.SaveState(extra); }
  bool RestoreExtra(const std::string& extra, const WalkFrontier& frontier,
                    std::string* why) override {
    return picture_.RestoreState(extra, frontier, why);
  }

 protected:
  void Page(const std::string& dir, const ListingPage& page) override {
    DuVisitor::Page(dir, page);
    picture_.Page(dir);
  }
  void File(const std::string& dir, const Entry& file) override {
    DuVisitor::File(dir, file);
    picture_.File(dir, file);
  }
  void Failed(const std::string& dir) override {
    DuVisitor::Failed(dir);
    picture_.Failed(dir);
  }
  void DirEnd(const std::string& dir, bool walked) override {
    DuVisitor::DirEnd(dir, walked);
    picture_.DirEnd(dir);
  }

 private:
  DuPicture& picture_;
};

int RunDuPicture(Context& ctx, const std::string& path, const WalkOptions& options) {
  if (std::string why = PictureOptionsProblem(options, ctx.settings.json); !why.empty()) {
    ctx.io.err << "vrix: du: " << why << "\n";
    return kExitUsage;
  }
  const std::string start = WalkStart(path);
  DuPicture picture(ctx, options, start);
  if (!picture.Open()) return kExitFailure;
  PictureVisitor visitor(ctx, options, start, picture);
  WalkRun run = ExecuteWalk(ctx, start, options, PictureCommand(options), visitor);
  if (run.result != WalkResult::kComplete && run.result != WalkResult::kPartial) {
    picture.Abandon(!options.checkpoint.empty());
    return run.exit_status;
  }
  const int status = picture.Finish(run.exit_status, run.result == WalkResult::kPartial,
                                    visitor.totals(), visitor.failed_dirs());
  if (picture.OwnsStandardOutput()) return status;
  ctx.io.out << visitor.lines();
  const int printed = FinishTotals(ctx, start, run, visitor, false, options.human);
  return status != kExitOk ? status : printed;
}

// ---- ls ------------------------------------------------------------------------

// One line per entry in depth-first listing order: a directory is printed
// when the walk first tells of it, before anything inside it. ls -l prints
// "TYPE  SIZE  MTIME  PATH" with the sizes right-aligned and each file's
// modification time (its "mtime" attribute, "-" when it has none): the
// lines are held in batches of up to kLongBatch, whose files are looked up
// --jobs at a time, and each batch is aligned to its widest size, so that a
// listing of millions of entries is neither held whole nor delayed by more
// than one batch. With --json every entry is one record: "path", "type",
// "size" (null when the listing gives none) and with -l "mtime".
class LsVisitor : public CommandVisitor {
 public:
  static constexpr std::size_t kLongBatch = 1000;

  LsVisitor(Context& ctx, bool keep_going, std::string start, bool long_format, bool human)
      : CommandVisitor(ctx, keep_going), printer_(ctx), start_(std::move(start)),
        long_(long_format), human_(human) {}

  // Prints the lines still held; called once the walk is done.
  void Flush() {
    if (rows_.empty()) return;
    // The times of the batch's files, --jobs look-ups at a time.
    ForEachParallel(rows_.size(), ctx_.settings.jobs, [this](std::size_t i) {
      Row& r = rows_[i];
      if (r.dir) return;
      vrixsdk::StatusOr<vrixsdk::ObjectInfo> info = ctx_.client.Stat(ctx_.bucket, r.path);
      r.has_mtime = info.ok() && ReadMtime(info->attributes, &r.mtime);
    });
    std::size_t width = 0;
    for (const Row& r : rows_) width = std::max(width, SizeText(r).size());
    std::string out;
    for (const Row& r : rows_) {
      if (printer_.json()) {
        Fields f = Entry(r.path, r.dir, r.size);
        if (r.has_mtime) {
          f.Time("mtime", r.mtime);
        } else {
          f.Null("mtime");
        }
        out += f.Json() + "\n";
        continue;
      }
      const std::string size = SizeText(r);
      const std::string time = r.has_mtime ? printer_.TextTime(r.mtime) : "-";
      out += r.dir ? "dir " : "file";
      out += "  ";
      out.append(width - size.size(), ' ');
      out += size + "  " + time;
      // Times of one width: "-" is padded to a time's.
      if (time.size() < time_width_) out.append(time_width_ - time.size(), ' ');
      out += "  ";
      AppendPrintable(&out, r.path);
      out += "\n";
    }
    rows_.clear();
    ctx_.io.out << out;
  }

  // The start named no directory but something the service would not list
  // as one (a file): the cause, and where the walk stopped.
  bool start_unlisted() const { return start_unlisted_; }
  const std::string& start_cause() const { return start_cause_; }

 protected:
  void Page(const std::string& dir, const ListingPage&) override { Enter(dir); }
  void File(const std::string& dir, const vrixsdk::Entry& file) override {
    Enter(dir);
    std::string path = dir + file.name;
    // -1: the listing gave no size. A listed size is below 2^63.
    const std::int64_t size = file.size ? static_cast<std::int64_t>(*file.size) : -1;
    if (long_) {
      Add(false, size, path);
      return;
    }
    std::string line = Printable(path) + "\n";
    printer_.Record(Entry(path, false, size), line);
  }
  void Failed(const std::string& dir) override { Enter(dir); }
  void DirEnd(const std::string& dir, bool) override {
    Enter(dir);
    open_.pop_back();
  }
  bool Absorbed(const std::string& dir, const vrixsdk::Status& status,
                const std::string& cause) override {
    if (dir != start_ || start_ == "/" || status.kind() != vrixsdk::StatusKind::kService ||
        status.service_code() != vrixsdk::kServiceCodeNotDirectory) {
      return false;
    }
    start_unlisted_ = true;
    start_cause_ = cause;
    return true;
  }

 public:
  // A listing record: "path", "type" and for a file "size".
  static Fields Entry(const std::string& path, bool dir, std::int64_t size) {
    Fields f;
    f.Text("path", path).Text("type", dir ? "dir" : "file");
    if (!dir) {
      if (size >= 0) {
        f.Number("size", static_cast<std::uint64_t>(size));
      } else {
        f.Null("size");
      }
    }
    return f;
  }

 private:
  struct Row {
    bool dir;
    std::int64_t size;  // -1: unknown
    std::string path;
    bool has_mtime = false;
    std::int64_t mtime = 0;
  };

  std::string SizeText(const Row& r) const {
    if (r.dir || r.size < 0) return "-";
    const auto bytes = static_cast<std::uint64_t>(r.size);
    return human_ ? HumanSize(bytes) : std::to_string(bytes);
  }

  void Add(bool dir, std::int64_t size, const std::string& path) {
    rows_.push_back(Row{dir, size, path});
    if (rows_.size() >= kLongBatch) Flush();
  }

  void Enter(const std::string& dir) {
    if (dir == start_ || (!open_.empty() && open_.back() == dir)) return;
    open_.push_back(dir);
    // Under a selection only the files taken are listed.
    if (selection_ != nullptr) return;
    if (long_) {
      Add(true, -1, dir);
      return;
    }
    printer_.Record(Entry(dir, true, -1), Printable(dir) + "\n");
  }

  Printer printer_;
  std::string start_;
  bool long_;
  bool human_;
  std::size_t time_width_ = printer_.TextTime(0).size();
  bool start_unlisted_ = false;
  std::string start_cause_;
  std::vector<std::string> open_;
  std::vector<Row> rows_;
};

// ---- urls ----------------------------------------------------------------------

class UrlsVisitor : public CommandVisitor {
 public:
  UrlsVisitor(Context& ctx, bool keep_going, int acl)
      : CommandVisitor(ctx, keep_going), acl_(acl) {}

 protected:
  void File(const std::string& dir, const Entry& file) override {
    std::string path = dir + file.name;
    // Made locally, without a request.
    const std::string url = ctx_.client.DownloadUrlForAcl(ctx_.bucket, path, acl_);
    Printer(ctx_).Record(Fields().Text("path", path).Text("url", url), Printable(url) + "\n");
  }

 private:
  int acl_;
};

}  // namespace

int RunDu(Context& ctx, const std::string& path, const WalkOptions& options) {
  if (WantsPicture(options)) return RunDuPicture(ctx, path, options);
  if (options.depth > 0 && !options.checkpoint.empty()) {
    ctx.io.err << "vrix: du --depth cannot be used with --checkpoint\n";
    return kExitUsage;
  }
  const std::string start = WalkStart(path);
  DuVisitor visitor(ctx, options.keep_going, start, options.depth, options.human);
  WalkRun run = ExecuteWalk(ctx, start, options, "du", visitor);
  if (run.result == WalkResult::kComplete || run.result == WalkResult::kPartial) {
    ctx.io.out << visitor.lines();
  }
  return FinishTotals(ctx, start, run, visitor, false, options.human);
}

int RunCount(Context& ctx, const std::string& path, const WalkOptions& options) {
  const std::string start = WalkStart(path);
  CommandVisitor visitor(ctx, options.keep_going);
  WalkRun run = ExecuteWalk(ctx, start, options, "count", visitor);
  // Standard output keeps the number alone, for scripts; that it falls short
  // is told here.
  if (run.result == WalkResult::kPartial) {
    ctx.io.err << "vrix: the count is partial: "
               << Counted(visitor.failed_dirs().size(), "directory", "directories") << " failed\n";
  }
  return FinishTotals(ctx, start, run, visitor, true);
}

int RunLs(Context& ctx, const std::string& path, const WalkOptions& options) {
  const std::string start = WalkStart(path);
  LsVisitor visitor(ctx, options.keep_going, start, options.long_format, options.human);
  WalkRun run = ExecuteWalk(ctx, start, options, "ls", visitor, !options.recursive);
  if (visitor.start_unlisted()) {
    // ls FILE lists the file, as ls(1) does.
    const std::string file = RemotePath(start);
    vrixsdk::StatusOr<vrixsdk::ObjectInfo> info = ctx.client.Stat(ctx.bucket, file);
    if (!info || info->is_directory()) {
      ctx.Error(start, visitor.start_cause());
      return kExitFailure;
    }
    if (!options.long_format) {
      Printer(ctx).Record(LsVisitor::Entry(file, false, info->size ? static_cast<std::int64_t>(*info->size) : -1),
                          Printable(file) + "\n");
      return kExitOk;
    }
    // -l: the same row as in a listing, its time looked up again.
    vrixsdk::Entry entry;
    entry.name = BaseName(file);
    entry.type = vrixsdk::EntryType::kFile;
    entry.size = info->size;
    const std::string folder = ParentPath(file) == "/" ? "/" : ParentPath(file) + "/";
    LsVisitor one(ctx, false, folder, true, options.human);
    one.OnFile(folder, entry);
    one.Flush();
    return kExitOk;
  }
  visitor.Flush();
  if (run.result == WalkResult::kPartial) {
    ctx.io.err << "vrix: the listing is partial: "
               << Counted(visitor.failed_dirs().size(), "directory", "directories") << " failed\n";
  }
  return run.exit_status;
}

int RunUrls(Context& ctx, const std::string& path, const WalkOptions& options) {
  const std::string start = WalkStart(path);
  // The bucket's "acl" decides whether URLs are signed: asked once per run.
  vrixsdk::StatusOr<vrixsdk::BucketInfo> bucket = ctx.client.GetBucket(ctx.bucket);
  if (!bucket) {
    ctx.Error("bucket " + Printable(ctx.bucket), Describe(bucket.status()));
    return kExitFailure;
  }
  // A bucket without "acl" is signed.
  UrlsVisitor visitor(ctx, options.keep_going, bucket->acl.value_or(0));
  WalkRun run = ExecuteWalk(ctx, start, options, "urls", visitor);
  if (run.result == WalkResult::kPartial) {
    ctx.io.err << "vrix: the URLs are partial: "
               << Counted(visitor.failed_dirs().size(), "directory", "directories") << " failed\n";
  }
  return run.exit_status;
}

}  // namespace vrixcli

#include "tree_march.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "exit_status.h"
#include "mtime_attribute.h"
#include "stop_signals.h"

namespace vrixcli {
namespace {

// A time compared only when a local file could hold it (see
// mtime_attribute.h).
bool TimeUsable(const SideEntry& e) { return e.mtime_known && MtimeRepresentable(e.mtime); }

// Whether `d` holds a name `s` lacks; both in byte order.
bool HasExtra(const std::vector<SideEntry>& s, const std::vector<SideEntry>& d) {
  std::size_t i = 0;
  for (const SideEntry& e : d) {
    while (i < s.size() && s[i].name < e.name) ++i;
    if (i == s.size() || s[i].name != e.name) return true;
  }
  return false;
}

bool SameNames(const std::vector<SideEntry>& a, const std::vector<SideEntry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name) return false;
  }
  return true;
}

std::string ParentOf(const std::string& rel) {
  const std::size_t slash = rel.rfind('/');
  return slash == std::string::npos ? "" : rel.substr(0, slash);
}

class March {
 public:
  March(TreeSide& src, TreeSide& dst, FileCopier* copier, const MarchOptions& options,
        TreeReport& report)
      : src_(src), dst_(dst), copier_(copier), options_(options), report_(report) {}

  int Run(bool src_exists, bool dst_exists);

 private:
  struct DirTask {
    std::string rel;
    bool src_there = false;
    bool dst_there = false;  // and listed
    // Why nothing can go to this folder of the destination (something
    // else is in its place); every file below it fails with this cause.
    std::shared_ptr<const std::string> blocked;
  };
  enum class FileStep { kCompare, kCopy };
  struct FileTask {
    FileStep step;
    std::string rel;
    SideEntry from, to;
    bool parent_ready = true;  // the destination folder is there
  };

  bool Takes(const std::string& rel) const {
    return options_.selection == nullptr || options_.selection->Takes(rel);
  }
  // A folder no file of which the selection can take is not listed on
  // either side.
  bool Enters(const std::string& rel) const {
    return options_.selection == nullptr || options_.selection->EntersDir(rel);
  }
  void Worker();
  void Push(DirTask t) {
    std::lock_guard<std::mutex> hold(mu_);
    dirs_.push_back(std::move(t));
    cv_.notify_one();
  }
  void Push(FileTask t) {
    std::lock_guard<std::mutex> hold(mu_);
    files_.push_back(std::move(t));
    cv_.notify_one();
  }
  void Folder(const DirTask& t);
  void Blocked(const DirTask& t);
  void Pair(const DirTask& t, const SideEntry* a, const SideEntry* b);
  void File(FileTask& t);
  void CopyNow(FileTask& t);
  // Whether files of one size are compared by digest.
  bool DigestsCompared() const {
    return options_.checksum || (options_.check && options_.comparer == nullptr);
  }
  // Looks the digests of both sides up, the remote's first (a file
  // without one is not read locally): *have tells whether both have one,
  // *same whether they agree. False with *error when a look-up failed.
  bool CompareDigests(FileTask& t, bool* have, bool* same, std::string* error);
  bool EnsureFolder(const std::string& rel, std::string* error);
  int Deletes();

  TreeSide& src_;
  TreeSide& dst_;
  FileCopier* copier_;
  const MarchOptions& options_;
  TreeReport& report_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<DirTask> dirs_;
  std::deque<FileTask> files_;
  int busy_ = 0;
  std::atomic<bool> stopped_{false};
  std::atomic<std::uint64_t> source_files_{0};

  std::mutex plan_mu_;
  std::vector<std::string> deletes_;  // relative paths
  std::set<std::string> made_;        // destination folders made or found
};

void March::Worker() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return !files_.empty() || !dirs_.empty() || busy_ == 0; });
    if (files_.empty() && dirs_.empty()) return;  // busy_ is 0: nothing more can come
    if (CaughtStopSignal() != 0) {
      // Ctrl-C: what is queued is dropped; nothing is deleted afterwards.
      stopped_ = true;
      files_.clear();
      dirs_.clear();
      cv_.notify_all();
      continue;
    }
    // Files first, so what waits stays within the folders being listed.
    ++busy_;
    if (!files_.empty()) {
      FileTask t = std::move(files_.front());
      files_.pop_front();
      lock.unlock();
      File(t);
    } else {
      DirTask t = std::move(dirs_.front());
      dirs_.pop_front();
      lock.unlock();
      if (t.blocked) {
        Blocked(t);
      } else {
        Folder(t);
      }
    }
    lock.lock();
    --busy_;
    cv_.notify_all();
  }
}

// A source folder whose destination place is taken: each file below it
// fails with the cause; a folder with no file fails itself.
void March::Blocked(const DirTask& t) {
  std::vector<SideEntry> entries;
  std::string error;
  if (!src_.List(t.rel, &entries, &error)) {
    report_.Failed(src_.Shown(t.rel), error);
    return;
  }
  bool told = false;
  for (const SideEntry& e : entries) {
    const std::string rel = JoinRelative(t.rel, e.name);
    if (e.kind == EntryKind::kFile) {
      source_files_++;
      if (!Takes(rel)) continue;
      report_.Failed(src_.Shown(rel), *t.blocked);
      told = true;
    } else if (e.kind == EntryKind::kFolder && Enters(rel)) {
      Push(DirTask{rel, true, false, t.blocked});
      told = true;
    }
  }
  if (!told) report_.Failed(src_.Shown(t.rel), *t.blocked);
}

void March::Folder(const DirTask& t) {
  std::vector<SideEntry> s, d;
  std::string error;
  if (t.src_there && !src_.List(t.rel, &s, &error)) {
    report_.Failed(src_.Shown(t.rel), error);
    return;
  }
  if (t.dst_there && !dst_.List(t.rel, &d, &error)) {
    report_.Failed(dst_.Shown(t.rel), error);
    return;
  }
  if (t.src_there && (options_.delete_extra || options_.check) && !d.empty() &&
      HasExtra(s, d)) {
    // The destination holds entries the source did not list. An empty or
    // cut-short page is what a failing service answers most easily, so
    // before they count as extra the source must list the same twice.
    std::vector<SideEntry> again;
    if (!src_.List(t.rel, &again, &error)) {
      report_.Failed(src_.Shown(t.rel), error);
      return;
    }
    if (!SameNames(s, again)) {
      report_.Failed(src_.Shown(t.rel),
                     "listed twice with other names: the listing cannot be trusted");
      return;
    }
  }
  std::size_t i = 0, j = 0;
  while (i < s.size() || j < d.size()) {
    const bool take_a = i < s.size() && (j >= d.size() || !(d[j].name < s[i].name));
    const bool take_b = j < d.size() && (i >= s.size() || !(s[i].name < d[j].name));
    const SideEntry* a = take_a ? &s[i++] : nullptr;
    const SideEntry* b = take_b ? &d[j++] : nullptr;
    Pair(t, a, b);
  }
}

void March::Pair(const DirTask& t, const SideEntry* a, const SideEntry* b) {
  const std::string rel = JoinRelative(t.rel, a != nullptr ? a->name : b->name);
  if (a == nullptr) {
    // Only the destination holds it.
    if (b->kind == EntryKind::kFile) {
      if (!Takes(rel)) return;
      if (options_.check) {
        if (!options_.one_way) report_.Differs("only in destination:", dst_.Shown(rel));
      } else if (options_.delete_extra) {
        std::lock_guard<std::mutex> hold(plan_mu_);
        deletes_.push_back(rel);
      }
    } else if (b->kind == EntryKind::kFolder && Enters(rel) &&
               (options_.delete_extra || (options_.check && !options_.one_way))) {
      Push(DirTask{rel, false, true, nullptr});
    }
    return;
  }
  switch (a->kind) {
    case EntryKind::kLink:
      report_.Skipped(src_.Shown(rel), a->what, true);
      return;
    case EntryKind::kOther:
      report_.Failed(src_.Shown(rel), a->what);
      return;
    case EntryKind::kFolder: {
      if (!Enters(rel)) return;
      if (b != nullptr && b->kind == EntryKind::kFolder) {
        Push(DirTask{rel, true, true, nullptr});
        return;
      }
      if (b != nullptr) {
        const std::string cause =
            b->kind == EntryKind::kLink
                ? dst_.Shown(rel) + " is a symbolic link; not followed"
                : dst_.Shown(rel) + " is not a folder (it is " +
                      (b->kind == EntryKind::kFile ? std::string("a file") : b->what) + ")";
        Push(DirTask{rel, true, false, std::make_shared<const std::string>(cause)});
        return;
      }
      if (options_.check) {
        Push(DirTask{rel, true, false, nullptr});
        return;
      }
      std::string error;
      if (options_.make_every_folder && !options_.dry_run && !EnsureFolder(rel, &error)) {
        Push(DirTask{rel, true, false, std::make_shared<const std::string>(error)});
        return;
      }
      Push(DirTask{rel, true, false, nullptr});
      return;
    }
    case EntryKind::kFile:
      break;
  }
  source_files_++;
  if (!Takes(rel)) return;
  if (b != nullptr && b->kind == EntryKind::kFolder) {
    report_.Failed(src_.Shown(rel), dst_.Shown(rel) + " is a folder; a file cannot take its place");
    return;
  }
  if (options_.check && b == nullptr) {
    report_.Differs("only in source:", src_.Shown(rel));
    return;
  }
  FileTask task{FileStep::kCopy, rel, *a, b != nullptr ? *b : SideEntry(),
                t.dst_there || !dst_.remote() || (options_.make_every_folder && !options_.dry_run)};
  if (b != nullptr && b->kind == EntryKind::kFile && options_.compare) {
    task.step = FileStep::kCompare;
    const bool times_needed = !options_.size_only && !options_.check && a->size == b->size;
    const bool bytes_needed =
        (options_.comparer != nullptr || DigestsCompared()) && a->size >= 0 && a->size == b->size;
    if (!bytes_needed && (!times_needed || (a->mtime_known && b->mtime_known))) {
      File(task);  // nothing to ask: decided here
      return;
    }
  } else if (options_.dry_run) {
    File(task);
    return;
  }
  Push(std::move(task));
}

void March::File(FileTask& t) {
  if (t.step == FileStep::kCompare) {
    std::string error;
    if (DigestsCompared() && t.from.size >= 0 && t.from.size == t.to.size) {
      bool have = false, same = false;
      if (!CompareDigests(t, &have, &same, &error)) {
        report_.Failed(src_.Shown(t.rel), error);
        return;
      }
      if (have && same) {
        report_.Skipped(src_.Shown(t.rel), "unchanged", false);
        return;
      }
      if (have && options_.check) {
        report_.Differs("differs:", src_.Shown(t.rel));
        return;
      }
      if (have) {
        CopyNow(t);
        return;
      }
    }
    const bool times_needed =
        !options_.size_only && !options_.check && t.from.size == t.to.size;
    if (times_needed && ((!t.from.mtime_known && !src_.LookUpTime(t.rel, &t.from, &error)) ||
                         (!t.to.mtime_known && !dst_.LookUpTime(t.rel, &t.to, &error)))) {
      report_.Failed(src_.Shown(t.rel), error);
      return;
    }
    bool differs = FileDiffers(t.from.size, t.to.size, t.from, t.to,
                               options_.size_only || options_.check);
    if (!differs && options_.check && options_.comparer != nullptr) {
      bool same = false;
      if (!options_.comparer->Same(t.rel, &same, &error)) {
        report_.Failed(src_.Shown(t.rel), error);
        return;
      }
      differs = !same;
    }
    if (!differs) {
      report_.Skipped(src_.Shown(t.rel), "unchanged", false);
      return;
    }
    if (options_.check) {
      report_.Differs("differs:", src_.Shown(t.rel));
      return;
    }
  }
  CopyNow(t);
}

bool March::CompareDigests(FileTask& t, bool* have, bool* same, std::string* error) {
  const bool src_remote = src_.remote();
  TreeSide& remote = src_remote ? src_ : dst_;
  TreeSide& local = src_remote ? dst_ : src_;
  SideEntry& remote_entry = src_remote ? t.from : t.to;
  SideEntry& local_entry = src_remote ? t.to : t.from;
  *have = false;
  if (!remote_entry.sha1_looked && !remote.LookUpDigest(t.rel, &remote_entry, error)) return false;
  if (remote_entry.sha1.empty()) return true;
  if (!local_entry.sha1_looked && !local.LookUpDigest(t.rel, &local_entry, error)) return false;
  if (local_entry.sha1.empty()) return true;
  *have = true;
  *same = remote_entry.sha1 == local_entry.sha1;
  return true;
}

void March::CopyNow(FileTask& t) {
  const std::string from = src_.Shown(t.rel), to = dst_.Shown(t.rel);
  if (options_.dry_run) {
    report_.Copied(copier_->verb(), from, to, t.from.size > 0 ? t.from.size : 0);
    return;
  }
  std::string error;
  if (!t.parent_ready && !EnsureFolder(ParentOf(t.rel), &error)) {
    report_.Failed(from, error);
    return;
  }
  std::uint64_t bytes = 0;
  if (copier_->Copy(t.rel, t.from, &bytes, &error)) {
    report_.Copied(copier_->verb(), from, to, bytes);
  } else {
    report_.Failed(from, error);
  }
}

bool March::EnsureFolder(const std::string& rel, std::string* error) {
  if (rel.empty()) return true;
  {
    std::lock_guard<std::mutex> hold(plan_mu_);
    if (made_.count(rel) != 0) return true;
  }
  if (!EnsureFolder(ParentOf(rel), error)) return false;
  std::string why;
  if (!dst_.MakeFolder(rel, &why)) {
    *error = "cannot make the folder " + dst_.Shown(rel) + ": " + why;
    return false;
  }
  std::lock_guard<std::mutex> hold(plan_mu_);
  made_.insert(rel);
  return true;
}

int March::Deletes() {
  if (!options_.delete_extra) return kExitOk;
  if (stopped_ || CaughtStopSignal() != 0) return kExitOk;
  const std::uint64_t errors = report_.failed();
  if (errors > 0) {
    report_.Note("not deleting: " + std::to_string(errors) + (errors == 1 ? " error" : " errors"));
    return kExitOk;
  }
  if (deletes_.empty()) return kExitOk;
  if (source_files_ == 0 && !options_.force) {
    report_.Note("not deleting: " + src_.Shown("") +
                 " holds no file at all (is it mounted?); --force deletes all the same");
    return kExitUsage;
  }
  if (options_.max_delete >= 0 && deletes_.size() > static_cast<std::uint64_t>(options_.max_delete)) {
    report_.Note("not deleting: " + std::to_string(deletes_.size()) +
                 " files to delete, more than --max-delete " + std::to_string(options_.max_delete));
    return kExitFailure;
  }
  std::sort(deletes_.begin(), deletes_.end());
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t k = next++; k < deletes_.size(); k = next++) {
      if (CaughtStopSignal() != 0) return;
      const std::string& rel = deletes_[k];
      std::string error;
      if (options_.dry_run || dst_.RemoveFile(rel, &error)) {
        report_.Deleted(dst_.Shown(rel));
      } else {
        report_.Failed(dst_.Shown(rel), error);
      }
    }
  };
  std::vector<std::thread> threads;
  const int jobs = std::max(1, std::min<int>(options_.jobs, static_cast<int>(deletes_.size())));
  for (int k = 1; k < jobs; ++k) threads.emplace_back(worker);
  worker();
  for (std::thread& th : threads) th.join();
  return kExitOk;
}

int March::Run(bool src_exists, bool dst_exists) {
  Push(DirTask{"", src_exists, dst_exists && (options_.compare || options_.check), nullptr});
  std::vector<std::thread> threads;
  for (int k = 1; k < std::max(1, options_.jobs); ++k) threads.emplace_back([this] { Worker(); });
  Worker();
  for (std::thread& th : threads) th.join();
  const int brake = Deletes();
  if (brake != kExitOk) return brake;
  return report_.failed() == 0 ? kExitOk : kExitFailure;
}

}  // namespace

bool FileDiffers(std::int64_t src_size, std::int64_t dst_size, const SideEntry& src,
                 const SideEntry& dst, bool size_only) {
  if (src_size < 0 || dst_size < 0 || src_size != dst_size) return true;
  if (size_only || !TimeUsable(src) || !TimeUsable(dst)) return false;
  return src.mtime != dst.mtime;
}

int RunMarch(TreeSide& src, bool src_exists, TreeSide& dst, bool dst_exists, FileCopier* copier,
             const MarchOptions& options, TreeReport& report) {
  March march(src, dst, copier, options, report);
  return march.Run(src_exists, dst_exists);
}

}  // namespace vrixcli

// sync: one tree made to hold what another holds, local to remote or
// remote to local. Both sides are listed whole first; the files to copy are
// found (a look-up per file whose sizes agree, for its "mtime"), then
// copied --jobs at a time, then, with --delete, the destination's extra
// files removed. Directories are made as files need them and never removed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "commands.h"
#include "local_target.h"
#include "local_tree.h"
#include "mtime_attribute.h"
#include "remote_tree.h"
#include "transfer_steps.h"
#include "transfer_summary.h"

namespace vrixcli {

bool RemoteMarked(const std::string& arg, std::string* path) {
  const std::size_t n = sizeof(kRemoteMark) - 1;
  if (arg.compare(0, n, kRemoteMark) != 0) return false;
  *path = arg.substr(n);
  return true;
}

bool SyncDiffers(bool dst_exists, std::int64_t src_size, std::int64_t dst_size,
                 const std::int64_t* src_mtime, const std::int64_t* dst_mtime, bool size_only) {
  if (!dst_exists) return true;
  if (src_size < 0 || dst_size < 0 || src_size != dst_size) return true;
  if (size_only || src_mtime == nullptr || dst_mtime == nullptr) return false;
  return *src_mtime != *dst_mtime;
}

namespace {

// What was found for one source file.
enum class Verdict { kSame, kCopy, kFailed };

std::string RelativeTo(const std::string& root, const std::string& path) {
  return path.substr(root == "/" ? 1 : root.size() + 1);
}

// The remote tree below `root`; a root that is not there is an empty tree
// with *exists false.
bool ListRemoteSide(Context& ctx, const std::string& root, RemoteTree* tree, bool* exists) {
  *exists = true;
  if (root != "/") {
    vrixsdk::StatusOr<vrixsdk::ObjectInfo> info = ctx.client.Stat(ctx.bucket, root);
    if (!info && info.status().IsNotFound()) {
      *exists = false;
      return true;
    }
    if (!info) {
      ctx.Error("sync " + Printable(root), Describe(info.status()));
      return false;
    }
    if (!info->is_directory()) {
      ctx.Error("sync " + Printable(root), "is a file, not a directory");
      return false;
    }
  }
  std::string error;
  if (!ListRemoteTree(ctx, ctx.bucket, root, tree, &error)) {
    ctx.Error("sync " + Printable(root), error);
    return false;
  }
  return true;
}

// The "mtime" of a remote file, asked for; false when the look-up failed
// (told here), *known false when the file has none.
bool RemoteMtime(Context& ctx, const std::string& path, std::int64_t* mtime, bool* known) {
  vrixsdk::StatusOr<vrixsdk::ObjectInfo> info = ctx.client.Stat(ctx.bucket, path);
  if (!info) {
    ctx.Error("sync " + Printable(path), DescribeLookup(info.status()));
    return false;
  }
  *known = ReadMtime(info->attributes, mtime);
  return true;
}

int Finish(Context& ctx, const TransferSummary& summary, const SyncOptions& options) {
  if (options.tree.dry_run) return summary.failed() == 0 ? kExitOk : kExitFailure;
  summary.Print(ctx);
  if (summary.failed() == 0) return kExitOk;
  return options.keep_going ? kExitPartial : kExitFailure;
}

int SyncUp(Context& ctx, const std::string& local, const std::string& remote_root,
           const SyncOptions& options) {
  const Selection& selection = options.tree.selection;
  TransferSummary summary;
  LocalTree here;
  std::string error;
  if (!ListLocalTree(local, &here, &error)) {
    ctx.Error("sync " + Printable(local), error);
    return kExitFailure;
  }
  for (const LocalTree::Failure& f : here.failures) {
    ctx.Error("sync " + Printable(JoinLocal(local, f.path)), f.cause);
    summary.Failed();
  }
  RemoteTree there;
  bool remote_exists = true;
  if (!ListRemoteSide(ctx, remote_root, &there, &remote_exists)) return kExitFailure;
  std::map<std::string, const RemoteTree::File*> remote_files;
  for (const RemoteTree::File& f : there.files) remote_files[RelativeTo(remote_root, f.path)] = &f;
  std::set<std::string> remote_dirs;
  for (const std::string& d : there.dirs) remote_dirs.insert(RelativeTo(remote_root, d));

  std::vector<std::size_t> taken;  // indices into here.files
  for (std::size_t i = 0; i < here.files.size(); ++i) {
    if (selection.Takes(here.files[i])) taken.push_back(i);
  }
  auto remote_of = [&](const std::string& rel) { return RemotePath(remote_root + "/" + rel); };
  std::vector<Verdict> verdicts(taken.size(), Verdict::kSame);
  ForEachParallel(taken.size(), ctx.settings.jobs, [&](std::size_t k) {
    const std::string& rel = here.files[taken[k]];
    const LocalTree::Facts& facts = here.facts[taken[k]];
    const auto found = remote_files.find(rel);
    const bool exists = found != remote_files.end();
    const std::int64_t src_size = static_cast<std::int64_t>(facts.size);
    const std::int64_t dst_size = exists ? found->second->size : -1;
    std::int64_t dst_mtime = 0;
    bool dst_known = false;
    if (exists && src_size == dst_size && !options.size_only &&
        !RemoteMtime(ctx, found->second->path, &dst_mtime, &dst_known)) {
      verdicts[k] = Verdict::kFailed;
      return;
    }
    verdicts[k] = SyncDiffers(exists, src_size, dst_size, &facts.mtime,
                              dst_known ? &dst_mtime : nullptr, options.size_only)
                      ? Verdict::kCopy
                      : Verdict::kSame;
  });
  std::set<std::string> local_files(here.files.begin(), here.files.end());
  std::vector<const RemoteTree::File*> extra;
  if (options.delete_extra) {
    for (const auto& [rel, file] : remote_files) {
      if (local_files.count(rel) == 0 && selection.Takes(rel)) extra.push_back(file);
    }
  }
  for (Verdict v : verdicts) {
    if (v == Verdict::kFailed) summary.Failed();
  }

  if (options.tree.dry_run) {
    for (std::size_t k = 0; k < taken.size(); ++k) {
      if (verdicts[k] != Verdict::kCopy) continue;
      const std::string& rel = here.files[taken[k]];
      ctx.io.out << "would upload " << Printable(JoinLocal(local, rel)) << " -> "
                 << Printable(remote_of(rel)) << "\n";
    }
    for (const RemoteTree::File* f : extra) ctx.io.out << "would delete " << Printable(f->path) << "\n";
    return Finish(ctx, summary, options);
  }

  // The folders the copies go to, each made once (with those above it).
  std::set<std::string> made;
  bool folders_ok = true;
  if (!remote_exists) {
    vrixsdk::Status s = ctx.client.MakeDirectories(ctx.bucket, remote_root);
    if (!s.ok()) {
      ctx.Error("sync: mkdir " + Printable(remote_root), Describe(s));
      return kExitFailure;
    }
  }
  for (std::size_t k = 0; k < taken.size() && folders_ok; ++k) {
    if (verdicts[k] != Verdict::kCopy) continue;
    const std::string& rel = here.files[taken[k]];
    const std::size_t slash = rel.rfind('/');
    if (slash == std::string::npos) continue;
    const std::string folder = rel.substr(0, slash);
    if (remote_dirs.count(folder) != 0 || !made.insert(folder).second) continue;
    vrixsdk::Status s = ctx.client.MakeDirectories(ctx.bucket, remote_of(folder));
    if (!s.ok()) {
      ctx.Error("sync: mkdir " + Printable(remote_of(folder)), Describe(s));
      folders_ok = false;
    }
  }
  if (!folders_ok) return kExitFailure;

  PutOptions put;
  ForEachParallel(taken.size(), ctx.settings.jobs, [&](std::size_t k) {
    if (verdicts[k] != Verdict::kCopy) return;
    const std::string& rel = here.files[taken[k]];
    std::uint64_t bytes = 0;
    // Files go --jobs at a time, each one part at a time.
    if (PutFile(ctx, JoinLocal(local, rel), remote_of(rel), put, false, false, 1, &bytes) ==
        kExitOk) {
      summary.Done(bytes);
    } else {
      summary.Failed();
    }
  });
  ForEachParallel(extra.size(), ctx.settings.jobs, [&](std::size_t k) {
    vrixsdk::Status removed = ctx.client.Remove(ctx.bucket, extra[k]->path);
    if (!removed.ok()) {
      ctx.Error("sync: rm " + Printable(extra[k]->path), Describe(removed));
      summary.Failed();
    }
  });
  return Finish(ctx, summary, options);
}

// Removes `rel` below the open folder `root`, reached without following
// links; false with *error otherwise.
bool RemoveLocalBelow(int root, const std::string& local, const std::string& rel,
                      std::string* error) {
  const std::size_t slash = rel.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : rel.substr(0, slash);
  const int fd = OpenFolderBelow(root, local, folder, error);
  if (fd < 0) return false;
  const std::string name = rel.substr(slash + 1);
  // Only a regular file goes; unlinkat never follows the last name.
  struct stat st;
  bool ok = false;
  if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    *error = std::string("cannot stat it: ") + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *error = "is no longer a regular file; not removed";
  } else if (::unlinkat(fd, name.c_str(), 0) != 0) {
    *error = std::string("cannot remove it: ") + std::strerror(errno);
  } else {
    ok = true;
  }
  ::close(fd);
  return ok;
}

int SyncDown(Context& ctx, const std::string& remote_root, const std::string& local,
             const SyncOptions& options) {
  const Selection& selection = options.tree.selection;
  TransferSummary summary;
  RemoteTree there;
  bool remote_exists = true;
  if (!ListRemoteSide(ctx, remote_root, &there, &remote_exists)) return kExitFailure;
  if (!remote_exists) {
    ctx.Error("sync " + Printable(remote_root), "not found");
    return kExitFailure;
  }
  LocalTree here;
  std::string error;
  struct stat st;
  const bool local_exists = ::stat(local.c_str(), &st) == 0;
  if (local_exists && !ListLocalTree(local, &here, &error)) {
    ctx.Error("sync " + Printable(local), error);
    return kExitFailure;
  }
  std::map<std::string, const LocalTree::Facts*> local_files;
  for (std::size_t i = 0; i < here.files.size(); ++i) local_files[here.files[i]] = &here.facts[i];

  std::vector<const RemoteTree::File*> taken;
  for (const RemoteTree::File& f : there.files) {
    if (selection.Takes(RelativeTo(remote_root, f.path))) taken.push_back(&f);
  }
  std::vector<Verdict> verdicts(taken.size(), Verdict::kSame);
  ForEachParallel(taken.size(), ctx.settings.jobs, [&](std::size_t k) {
    const RemoteTree::File& f = *taken[k];
    const auto found = local_files.find(RelativeTo(remote_root, f.path));
    const bool exists = found != local_files.end();
    const std::int64_t dst_size = exists ? static_cast<std::int64_t>(found->second->size) : -1;
    std::int64_t src_mtime = 0;
    bool src_known = false;
    if (exists && f.size == dst_size && !options.size_only &&
        !RemoteMtime(ctx, f.path, &src_mtime, &src_known)) {
      verdicts[k] = Verdict::kFailed;
      return;
    }
    verdicts[k] = SyncDiffers(exists, f.size, dst_size, src_known ? &src_mtime : nullptr,
                              exists ? &found->second->mtime : nullptr, options.size_only)
                      ? Verdict::kCopy
                      : Verdict::kSame;
  });
  for (Verdict v : verdicts) {
    if (v == Verdict::kFailed) summary.Failed();
  }
  std::set<std::string> remote_files;
  for (const RemoteTree::File& f : there.files) remote_files.insert(RelativeTo(remote_root, f.path));
  std::vector<std::string> extra;
  if (options.delete_extra) {
    for (const std::string& rel : here.files) {
      if (remote_files.count(rel) == 0 && selection.Takes(rel)) extra.push_back(rel);
    }
  }

  if (options.tree.dry_run) {
    for (std::size_t k = 0; k < taken.size(); ++k) {
      if (verdicts[k] != Verdict::kCopy) continue;
      ctx.io.out << "would download " << Printable(taken[k]->path) << " -> "
                 << Printable(JoinLocal(local, RelativeTo(remote_root, taken[k]->path))) << "\n";
    }
    for (const std::string& rel : extra) {
      ctx.io.out << "would delete " << Printable(JoinLocal(local, rel)) << "\n";
    }
    return Finish(ctx, summary, options);
  }

  std::error_code ec;
  std::filesystem::create_directories(local, ec);
  if (ec) {
    ctx.Error("sync: mkdir " + local, ec.message());
    return kExitFailure;
  }
  const int root = ::open(local.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    ctx.Error("sync " + local, std::string("cannot open the folder: ") + std::strerror(errno));
    return kExitFailure;
  }
  // Two files of one new folder may make it at once; OpenFolderBelow takes
  // a folder that appeared meanwhile, so only the messages need the lock
  // Context::Error holds.
  ForEachParallel(taken.size(), ctx.settings.jobs, [&](std::size_t k) {
    if (verdicts[k] != Verdict::kCopy) return;
    std::uint64_t bytes = 0;
    if (GetFileBelow(ctx, root, local, RelativeTo(remote_root, taken[k]->path), taken[k]->path,
                     false, &bytes)) {
      summary.Done(bytes);
    } else {
      summary.Failed();
    }
  });
  for (const std::string& rel : extra) {
    if (!RemoveLocalBelow(root, local, rel, &error)) {
      ctx.Error("sync: rm " + Printable(JoinLocal(local, rel)), error);
      summary.Failed();
    }
  }
  ::close(root);
  return Finish(ctx, summary, options);
}

}  // namespace

int RunSync(Context& ctx, const std::string& src, const std::string& dst,
            const SyncOptions& options) {
  std::string remote;
  if (RemoteMarked(src, &remote)) return SyncDown(ctx, RemotePath(remote), dst, options);
  RemoteMarked(dst, &remote);
  return SyncUp(ctx, src, RemotePath(remote), options);
}

}  // namespace vrixcli

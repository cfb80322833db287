// put and get of files and of directory trees.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "commands.h"
#include "download.h"
#include "format.h"
#include "vrixsdk/printable.h"
#include "remote_tree.h"
#include "upload.h"
#include "upload_journal.h"

namespace vrixcli {
namespace {

// One local file to `remote_path`; messages go out here.
int PutFile(Context& ctx, const std::string& local, const std::string& remote_path,
            const PutOptions& options) {
  std::string error;
  vrixsdk::Status opened;
  std::unique_ptr<vrixsdk::UploadSource> source = vrixsdk::OpenUploadFile(local, &opened);
  if (!source) {
    ctx.Error("put " + local, opened.ToString());
    return kExitFailure;
  }
  FileStamp stamp;
  if (!StampOf(local, &stamp, &error)) {
    ctx.Error("put " + local, error);
    return kExitFailure;
  }
  const std::size_t slash = local.rfind('/');
  const std::string name = slash == std::string::npos ? local : local.substr(slash + 1);
  UploadPlan plan{ctx.bucket, remote_path, name, options.part_size, ctx.settings.jobs};
  std::unique_ptr<UploadJournal> journal;
  if (options.resume && stamp.size > options.part_size) {
    UploadIdentity identity{ctx.bucket, remote_path, stamp, options.part_size};
    journal = UploadJournal::Open(JournalPathFor(local), identity, &error);
    if (!journal) {
      ctx.Error("put --resume " + local, error);
      return kExitFailure;
    }
    plan.journal = journal.get();
  }
  ProgressMeter meter(ctx.ShowProgress(), ctx.io.err_fd, ProgressKind::kTransfer, stamp.size);
  bool ok = UploadFile(ctx.client, *source, plan, &meter.counters(), ctx.io.err, &error);
  meter.Stop();
  if (!ok) {
    ctx.Error("put " + local + " " + Printable(remote_path), error);
    return kExitFailure;
  }
  return kExitOk;
}

// put -r: the remote directory and every folder below it are made first
// (one that exists is fine), then the files go up one after another, each
// with the run's jobs for its parts. Symbolic links and other non-regular
// files are skipped with a message.
int PutTree(Context& ctx, const std::string& local, const std::string& remote_root,
            const PutOptions& options) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::pair<std::string, std::string>> files;  // local, remote
  std::vector<std::string> dirs{remote_root};
  fs::recursive_directory_iterator it(local, fs::directory_options::none, ec), end;
  if (ec) {
    ctx.Error("put -r " + local, ec.message());
    return kExitFailure;
  }
  int status = kExitOk;
  for (; it != end; it.increment(ec)) {
    if (ec) {
      ctx.Error("put -r " + local, ec.message());
      return kExitFailure;
    }
    const fs::path rel = it->path().lexically_relative(local);
    const std::string remote = RemotePath(remote_root + "/" + rel.generic_string());
    const fs::file_status st = it->symlink_status(ec);
    if (fs::is_directory(st)) {
      dirs.push_back(remote);
    } else if (fs::is_regular_file(st)) {
      files.emplace_back(it->path().string(), remote);
    } else {
      ctx.Error("put -r " + it->path().string(), "not a regular file or directory; skipped");
      status = kExitPartial;
    }
  }
  for (const std::string& dir : dirs) {
    if (dir == "/") continue;
    vrixsdk::Status made = ctx.client.MakeDirectory(ctx.bucket, dir);
    if (made.ok()) continue;
    // One that is there already as a directory is fine.
    vrixsdk::StatusOr<vrixsdk::ObjectInfo> meta = ctx.client.Stat(ctx.bucket, dir);
    if (!(meta.ok() && meta->is_directory())) {
      ctx.Error("put -r: mkdir " + Printable(dir), Describe(made));
      return kExitFailure;
    }
  }
  for (const auto& [from, to] : files) {
    if (PutFile(ctx, from, to, options) != kExitOk) status = kExitFailure;
  }
  return status;
}

// get -r: LOCAL (made when missing) receives what lies below REMOTE, listed
// whole first; names come from the walk, which refuses any that could
// leave LOCAL ("..", "/" inside a name).
int GetTree(Context& ctx, const std::string& remote_path, const std::string& local) {
  RemoteTree tree;
  std::string error;
  if (!ListRemoteTree(ctx, ctx.bucket, remote_path, &tree, &error)) {
    ctx.Error("get -r " + Printable(remote_path), error);
    return kExitFailure;
  }
  const std::size_t prefix = remote_path == "/" ? 1 : remote_path.size() + 1;
  auto local_of = [&](const std::string& remote) { return local + "/" + remote.substr(prefix); };
  std::error_code ec;
  std::filesystem::create_directories(local, ec);
  if (ec) {
    ctx.Error("get -r: mkdir " + local, ec.message());
    return kExitFailure;
  }
  for (const std::string& dir : tree.dirs) {
    std::filesystem::create_directories(local_of(dir), ec);
    if (ec) {
      ctx.Error("get -r: mkdir " + local_of(dir), ec.message());
      return kExitFailure;
    }
  }
  int status = kExitOk;
  for (const RemoteTree::File& f : tree.files) {
    DownloadPlan plan{ctx.bucket, f.path, local_of(f.path)};
    if (!DownloadFile(ctx.client, ctx.settings, plan, ctx.ShowProgress(), ctx.io.err_fd, &error)) {
      ctx.Error("get " + Printable(f.path), error);
      status = kExitFailure;
    }
  }
  return status;
}

}  // namespace

int RunPut(Context& ctx, const std::string& local, const std::string& remote_arg,
           const PutOptions& options) {
  std::string name = local.substr(local.rfind('/') == std::string::npos ? 0 : local.rfind('/') + 1);
  std::string remote_path = RemotePath(remote_arg);
  struct stat st;
  if (options.recursive && ::stat(local.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return PutTree(ctx, local, remote_path, options);
  }
  if (!remote_arg.empty() && remote_arg.back() == '/') {
    remote_path = RemotePath(remote_path + "/" + name);
  }
  if (remote_path == "/") {
    ctx.Error("put " + local, "the remote path names no file");
    return kExitUsage;
  }
  return PutFile(ctx, local, remote_path, options);
}

int RunGet(Context& ctx, const std::string& remote_arg, const std::string& local, bool recursive) {
  const std::string remote_path = RemotePath(remote_arg);
  if (recursive) return GetTree(ctx, remote_path, local);
  std::string target = local;
  struct stat st;
  if (::stat(local.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::string name = remote_path.substr(remote_path.rfind('/') + 1);
    if (name.empty()) {
      ctx.Error("get " + remote_path, "is the root directory");
      return kExitFailure;
    }
    target = local + (local.back() == '/' ? "" : "/") + name;
  }
  DownloadPlan plan{ctx.bucket, remote_path, target};
  std::string error;
  if (!DownloadFile(ctx.client, ctx.settings, plan, ctx.ShowProgress(), ctx.io.err_fd, &error)) {
    ctx.Error("get " + remote_path, error);
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace vrixcli

// sync, copy and check: two trees, one local and one remote, walked in step
// by the tree march (tree_march.h). sync makes DST hold what SRC holds
// (with --delete also nothing more), copy is sync without deletes, check
// tells what differs and changes nothing.
#include "commands.h"
#include "local_side.h"
#include "mtime_attribute.h"
#include "remote_side.h"
#include "tree_copiers.h"
#include "tree_march.h"
#include "tree_report.h"

namespace vrixcli {

bool RemoteMarked(const std::string& arg, std::string* path) {
  const std::size_t n = sizeof(kRemoteMark) - 1;
  if (arg.compare(0, n, kRemoteMark) != 0) return false;
  *path = arg.substr(n);
  return true;
}

RemoteAddress SplitRemote(const std::string& marked_path) {
  if (marked_path.empty() || marked_path[0] == '/') return {"", marked_path};
  const std::size_t slash = marked_path.find('/');
  if (slash == std::string::npos) return {marked_path, "/"};
  return {marked_path.substr(0, slash), marked_path.substr(slash)};
}

bool SyncDiffers(bool dst_exists, std::int64_t src_size, std::int64_t dst_size,
                 const std::int64_t* src_mtime, const std::int64_t* dst_mtime, bool size_only) {
  if (!dst_exists) return true;
  if (src_size < 0 || dst_size < 0 || src_size != dst_size) return true;
  if (size_only || src_mtime == nullptr || dst_mtime == nullptr) return false;
  return *src_mtime != *dst_mtime;
}

namespace {

enum class TreeVerb { kSync, kCopy, kCheck };

const char* NameOf(TreeVerb verb) {
  switch (verb) {
    case TreeVerb::kSync: return "sync";
    case TreeVerb::kCopy: return "copy";
    case TreeVerb::kCheck: return "check";
  }
  return "sync";
}

// The context of a remote argument: the run's, in the bucket it names.
Context RemoteContext(Context& ctx, const RemoteAddress& where) {
  return Context{ctx.settings, ctx.account, ctx.client, ctx.io,
                 where.bucket.empty() ? ctx.bucket : where.bucket};
}

int RunTree(Context& ctx, const std::string& src_arg, const std::string& dst_arg,
            const SyncOptions& options, TreeVerb verb) {
  const char* name = NameOf(verb);
  const bool check = verb == TreeVerb::kCheck;
  const bool dry_run = options.tree.dry_run || check;
  std::string marked;
  const bool down = RemoteMarked(src_arg, &marked);
  if (!down) RemoteMarked(dst_arg, &marked);
  const RemoteAddress where = SplitRemote(marked);
  RemoteSide remote(RemoteContext(ctx, where), RemotePath(where.path));
  LocalSide local(down ? dst_arg : src_arg, down ? LinkMode::kSkip : options.tree.links);

  std::string error;
  bool remote_exists = true, local_exists = true;
  if (!remote.Open(&remote_exists, &error)) {
    ctx.Error(std::string(name) + " " + remote.Shown(""), error);
    return kExitFailure;
  }
  if (down && !remote_exists) {
    ctx.Error(std::string(name) + " " + remote.Shown(""), "not found");
    return kExitFailure;
  }
  // A local destination is made when missing; a local source must be there.
  if (!local.Open(down && !dry_run, &local_exists, &error) || (!down && !local_exists)) {
    if (error.empty()) error = "cannot open the folder: No such file or directory";
    ctx.Error(std::string(name) + " " + Printable(local.root()), error);
    return kExitFailure;
  }
  if (!down && !remote_exists && !dry_run) {
    vrixsdk::Status made = remote.ctx().client.MakeDirectories(remote.ctx().bucket, remote.Shown(""));
    if (!made.ok()) {
      ctx.Error(std::string(name) + ": mkdir " + remote.Shown(""), Describe(made));
      return kExitFailure;
    }
    remote_exists = true;
  }

  MarchOptions march;
  march.selection = &options.tree.selection;
  march.jobs = ctx.settings.jobs;
  march.dry_run = dry_run;
  march.size_only = options.size_only;
  march.checksum = options.checksum;
  march.delete_extra = verb == TreeVerb::kSync && options.delete_extra;
  march.force = options.force;
  march.max_delete = options.max_delete;
  march.make_every_folder = options.tree.selection.TakesAll();
  march.check = check;
  march.one_way = options.one_way;
  ByteComparer comparer(remote, local);
  if (check && options.download) march.comparer = &comparer;
  TreeReport report(ctx, name, options.tree.dry_run);
  PutOptions put;
  std::unique_ptr<FileCopier> copier;
  int status;
  if (down) {
    copier = std::make_unique<DownloadCopier>(remote, local);
    status = RunMarch(remote, true, local, local_exists, copier.get(), march, report);
  } else {
    copier = std::make_unique<UploadCopier>(local, remote, put);
    status = RunMarch(local, true, remote, remote_exists, copier.get(), march, report);
  }
  report.Summary();
  if (check) {
    if (report.failed() > 0 || report.differ() > 0) return kExitFailure;
    return kExitOk;
  }
  if (status == kExitFailure && report.failed() > 0 && options.keep_going) return kExitPartial;
  return status;
}

}  // namespace

int RunSync(Context& ctx, const std::string& src, const std::string& dst,
            const SyncOptions& options) {
  return RunTree(ctx, src, dst, options, TreeVerb::kSync);
}

int RunCopy(Context& ctx, const std::string& src, const std::string& dst,
            const SyncOptions& options) {
  return RunTree(ctx, src, dst, options, TreeVerb::kCopy);
}

int RunCheck(Context& ctx, const std::string& src, const std::string& dst,
             const SyncOptions& options) {
  return RunTree(ctx, src, dst, options, TreeVerb::kCheck);
}

}  // namespace vrixcli

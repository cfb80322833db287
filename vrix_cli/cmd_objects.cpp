// mkdir, rmdir, rm, mv, stat, meta set and the bucket commands: one call of
// the run's client each (mkdir -p one per missing folder).
#include <map>
#include <string>

#include "commands.h"
#include "format.h"
#include "remote_tree.h"

namespace vrixcli {
namespace {

using vrixsdk::Status;

// Prints an object's members: "name: value" lines in name order, or the
// object as one JSON line.
void PrintMembers(Context& ctx, const JsonMembers& members) {
  if (ctx.settings.json) {
    ctx.io.out << JsonObject(members) << "\n";
    return;
  }
  for (const auto& [name, value] : members) {
    ctx.io.out << Printable(name) << ": " << value.Text() << "\n";
  }
}

JsonMembers MembersOf(const vrixsdk::ObjectInfo& info) {
  JsonMembers members;
  for (const auto& [name, value] : info.attributes) members[name] = JsonScalar::String(value);
  if (!info.path.empty()) members["path"] = JsonScalar::String(info.path);
  if (info.size) members["size"] = JsonScalar::Number(std::to_string(*info.size));
  // The service's type numbers: 1 a file, 2 a directory.
  members["type"] = JsonScalar::Number(info.is_directory() ? "2" : "1");
  return members;
}

JsonMembers MembersOf(const vrixsdk::BucketInfo& info) {
  JsonMembers members;
  for (const auto& [name, value] : info.attributes) members[name] = JsonScalar::String(value);
  members["bucketId"] = JsonScalar::String(info.name);
  if (info.acl) members["acl"] = JsonScalar::Number(std::to_string(*info.acl));
  return members;
}

vrixsdk::Attributes AttributesOf(const std::vector<std::pair<std::string, std::string>>& fields) {
  vrixsdk::Attributes attributes;
  for (const auto& [k, v] : fields) attributes[k] = v;
  return attributes;
}

int Report(Context& ctx, const std::string& what, const Status& status) {
  if (status.ok()) return kExitOk;
  ctx.Error(what, Describe(status));
  return kExitFailure;
}

}  // namespace

int RunMkdir(Context& ctx, const std::string& arg, bool parents) {
  const std::string path = RemotePath(arg);
  if (path == "/") {
    if (parents) return kExitOk;
    ctx.Error("mkdir /", "the root directory exists");
    return kExitFailure;
  }
  if (parents) return Report(ctx, "mkdir " + path, ctx.client.MakeDirectories(ctx.bucket, path));
  const std::string parent = ParentPath(path);
  if (parent != "/") {
    vrixsdk::StatusOr<vrixsdk::ObjectInfo> meta = ctx.client.Stat(ctx.bucket, parent);
    if (!meta) {
      ctx.Error("mkdir " + path, meta.status().IsNotFound()
                                     ? "parent directory " + Printable(parent) + " not found"
                                     : Describe(meta.status()));
      return kExitFailure;
    }
    if (!meta->is_directory()) {
      ctx.Error("mkdir " + path, Printable(parent) + " is not a directory");
      return kExitFailure;
    }
  }
  return Report(ctx, "mkdir " + path, ctx.client.MakeDirectory(ctx.bucket, path));
}

int RunRmdir(Context& ctx, const std::string& arg) {
  const std::string path = RemotePath(arg);
  return Report(ctx, "rmdir " + path, ctx.client.RemoveDirectory(ctx.bucket, path));
}

namespace {

// rm -r of one path: a file goes as rm would take it; a directory is
// listed whole first, and only then are its files, its directories deepest
// first and itself removed.
int RemoveTree(Context& ctx, const std::string& path, bool force) {
  if (path == "/" && !force) {
    ctx.Error("rm -r /", "refusing to remove everything in the bucket without --force");
    return kExitUsage;
  }
  if (path != "/") {
    vrixsdk::StatusOr<vrixsdk::ObjectInfo> meta = ctx.client.Stat(ctx.bucket, path);
    if (!meta) {
      ctx.Error("rm " + path, DescribeLookup(meta.status()));
      return kExitFailure;
    }
    if (!meta->is_directory()) {
      return Report(ctx, "rm " + path, ctx.client.Remove(ctx.bucket, path));
    }
  }
  RemoteTree tree;
  std::string error;
  if (!ListRemoteTree(ctx, ctx.bucket, path, &tree, &error)) {
    ctx.Error("rm -r " + path, error + "; nothing was removed");
    return kExitFailure;
  }
  if (path != "/") tree.dirs.push_back(path);
  return RemoveRemoteTree(ctx, ctx.bucket, tree) ? kExitOk : kExitFailure;
}

}  // namespace

int RunRm(Context& ctx, const std::vector<std::string>& paths, const RmOptions& options) {
  int status = kExitOk;
  for (const std::string& arg : paths) {
    const std::string path = RemotePath(arg);
    if (options.recursive) {
      int s = RemoveTree(ctx, path, options.force);
      if (s != kExitOk && status != kExitUsage) status = s;
      continue;
    }
    if (path == "/") {
      ctx.Error("rm /", "the root is not a file");
      status = kExitFailure;
      continue;
    }
    if (Report(ctx, "rm " + path, ctx.client.Remove(ctx.bucket, path)) != kExitOk) {
      status = kExitFailure;
    }
  }
  return status;
}

int RunMv(Context& ctx, const std::string& from_arg, const std::string& to_arg) {
  const std::string from = RemotePath(from_arg);
  const std::string to = RemotePath(to_arg);
  return Report(ctx, "mv " + from + " " + to, ctx.client.Rename(ctx.bucket, from, to));
}

int RunStat(Context& ctx, const std::string& arg) {
  const std::string path = RemotePath(arg);
  vrixsdk::StatusOr<vrixsdk::ObjectInfo> info = ctx.client.Stat(ctx.bucket, path);
  if (!info) {
    ctx.Error("stat " + path, DescribeLookup(info.status()));
    return kExitFailure;
  }
  PrintMembers(ctx, MembersOf(*info));
  return kExitOk;
}

int RunMetaSet(Context& ctx, const std::string& arg,
               const std::vector<std::pair<std::string, std::string>>& fields) {
  const std::string path = RemotePath(arg);
  return Report(ctx, "meta set " + path,
                ctx.client.SetAttributes(ctx.bucket, path, AttributesOf(fields)));
}

int RunBucketLs(Context& ctx) {
  vrixsdk::StatusOr<std::vector<vrixsdk::BucketInfo>> buckets = ctx.client.ListBuckets();
  if (!buckets) return Report(ctx, "bucket ls", buckets.status());
  for (const vrixsdk::BucketInfo& b : *buckets) {
    if (ctx.settings.json) {
      ctx.io.out << JsonObject(MembersOf(b)) << "\n";
    } else {
      ctx.io.out << Printable(b.name) << "\n";
    }
  }
  return kExitOk;
}

int RunBucketInfo(Context& ctx, const std::string& name) {
  vrixsdk::StatusOr<vrixsdk::BucketInfo> info = ctx.client.GetBucket(name);
  if (!info) return Report(ctx, "bucket info " + name, info.status());
  PrintMembers(ctx, MembersOf(*info));
  return kExitOk;
}

int RunBucketCreate(Context& ctx, const std::string& name) {
  return Report(ctx, "bucket create " + name, ctx.client.CreateBucket(name));
}

int RunBucketRm(Context& ctx, const std::string& name, bool force) {
  if (force) {
    // Emptied first: the whole tree is listed, then removed.
    RemoteTree tree;
    std::string error;
    if (!ListRemoteTree(ctx, name, "/", &tree, &error)) {
      ctx.Error("bucket rm " + name, error + "; nothing was removed");
      return kExitFailure;
    }
    if (!RemoveRemoteTree(ctx, name, tree)) return kExitFailure;
  } else {
    // One page of the root tells whether anything is stored.
    vrixsdk::StatusOr<vrixsdk::EntryPage> page = ctx.client.ListPage(name, "/");
    if (!page) return Report(ctx, "bucket rm " + name, page.status());
    if (!page->entries.empty()) {
      ctx.Error("bucket rm " + name, "the bucket is not empty (--force empties it first)");
      return kExitFailure;
    }
  }
  return Report(ctx, "bucket rm " + name, ctx.client.RemoveBucket(name));
}

int RunBucketSet(Context& ctx, const std::string& name,
                 const std::vector<std::pair<std::string, std::string>>& fields) {
  return Report(ctx, "bucket set " + name, ctx.client.SetBucket(name, AttributesOf(fields)));
}

}  // namespace vrixcli

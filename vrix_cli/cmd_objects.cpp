// mkdir, rmdir, rm, mv, stat, meta set and the bucket commands: one call of
// the run's client each (mkdir -p one per missing folder).
#include <map>
#include <optional>
#include <string>

#include "commands.h"
#include "format.h"
#include "mtime_attribute.h"
#include "printer.h"
#include "run_record.h"
#include "remote_tree.h"
#include "transfer_summary.h"

namespace vrixcli {
namespace {

using vrixsdk::Status;

// Prints a record: "name: value" lines, or one JSON line. `mtime`, when
// known, is written as a time after the members: ISO 8601 for people (the
// group's raw "mtime" then left out), RFC 3339 in UTC in JSON (the raw
// value kept in the group).
void PrintRecord(Context& ctx, Record record, const std::int64_t* mtime = nullptr) {
  Printer printer(ctx);
  if (printer.json()) {
    Fields fields;
    for (const auto& [name, value] : record.members) fields.Scalar(name.c_str(), value);
    if (mtime != nullptr) fields.Time("mtime", *mtime);
    fields.Group(record.group_name.c_str(), record.group);
    printer.Record(fields, "");
    return;
  }
  if (mtime != nullptr) {
    record.members.emplace_back("mtime", JsonScalar::String(printer.TextTime(*mtime)));
    record.group.erase(kMtimeAttribute);
  }
  printer.Record(Fields(), RecordText(record));
}

// What a command did, for scripts and the log file: with --json one record
// {"action": ACTION, "path": PATH} (or "bucket" for a bucket); nothing on
// standard output for people.
void Done(Context& ctx, const char* action, const char* key, const std::string& value) {
  Printer(ctx).Event(Fields().Text("action", action).Text(key, value), "");
}

// path (a directory's ends in "/"), type "file" or "dir", size, and the
// attributes set with meta set under "meta".
Record RecordOf(const vrixsdk::ObjectInfo& info, const std::string& asked) {
  Record record;
  std::string path = info.path.empty() ? asked : info.path;
  if (info.is_directory() && path.back() != '/') path += '/';
  record.members.emplace_back("path", JsonScalar::String(path));
  record.members.emplace_back("type", JsonScalar::String(info.is_directory() ? "dir" : "file"));
  if (info.size) {
    record.members.emplace_back("size", JsonScalar::Number(std::to_string(*info.size)));
  }
  record.group_name = "meta";
  record.group = info.attributes;
  return record;
}

// name, acl, signed_downloads (acl 0: download URLs must be signed), and
// whatever else the service says of the bucket, under "service".
Record RecordOf(const vrixsdk::BucketInfo& info) {
  Record record;
  record.members.emplace_back("name", JsonScalar::String(info.name));
  if (info.acl) {
    record.members.emplace_back("acl", JsonScalar::Number(std::to_string(*info.acl)));
    record.members.emplace_back("signed_downloads", JsonScalar::Boolean(*info.acl == 0));
  }
  record.group_name = "service";
  record.group = info.attributes;
  return record;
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

// Report, and on success the record of what was done (see Done).
int ReportDone(Context& ctx, const std::string& what, const Status& status, const char* action,
               const char* key, const std::string& value) {
  if (status.ok()) Done(ctx, action, key, value);
  return Report(ctx, what, status);
}

// What a dry run would remove, printed one line each as it would go:
// "rm PATH" for a file, "rmdir PATH" for a directory, "bucket rm NAME"; in
// JSON {"action":"delete","path":...,"type":"file"|"dir","dry_run":true}, or
// "bucket" and type "bucket" for the bucket.
class DryRun {
 public:
  explicit DryRun(Context& ctx) : ctx_(ctx) {}

  void File(const std::string& path) {
    Line("rm", "path", path, "file");
    ++files_;
  }
  void Dir(const std::string& path) {
    Line("rmdir", "path", path.back() == '/' ? path : path + "/", "dir");
    ++dirs_;
  }
  void Tree(const RemoteTree& tree) {
    for (const RemoteTree::File& f : tree.files) File(f.path);
    for (const std::string& d : tree.dirs) Dir(d);
  }
  void Bucket(const std::string& name) {
    Line("bucket rm", "bucket", name, "bucket");
    bucket_ = name;
  }
  // One line on standard error: what the run would have removed.
  void Summary() {
    ctx_.io.err << "vrix: dry run: " << Counted(files_, "file", "files") << " and "
                << Counted(dirs_, "directory", "directories")
                << (bucket_.empty() ? "" : " and the bucket " + Printable(bucket_))
                << " would be removed; nothing was removed\n";
  }

 private:
  void Line(const char* verb, const char* key, const std::string& value, const char* type) {
    RunRecord::Current().MarkDryRun();
    Fields fields;
    fields.Text("action", "delete").Text(key, value).Text("type", type).Flag("dry_run", true);
    std::string line = std::string(verb) + " ";
    AppendPrintable(&line, value);
    Printer(ctx_).Event(fields, line + "\n");
  }

  Context& ctx_;
  std::uint64_t files_ = 0;
  std::uint64_t dirs_ = 0;
  std::string bucket_;
};

}  // namespace

int RunMkdir(Context& ctx, const std::string& arg, bool parents) {
  const std::string path = RemotePath(arg);
  if (path == "/") {
    if (parents) return kExitOk;
    ctx.Error("mkdir /", "the root directory exists");
    return kExitFailure;
  }
  if (parents) {
    return ReportDone(ctx, "mkdir " + path, ctx.client.MakeDirectories(ctx.bucket, path), "mkdir",
                      "path", path);
  }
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
  return ReportDone(ctx, "mkdir " + path, ctx.client.MakeDirectory(ctx.bucket, path), "mkdir",
                    "path", path);
}

int RunRmdir(Context& ctx, const std::string& arg) {
  const std::string path = RemotePath(arg);
  return ReportDone(ctx, "rmdir " + path, ctx.client.RemoveDirectory(ctx.bucket, path), "rmdir",
                    "path", path);
}

namespace {

// rm -r of one path (normalised): a file goes as rm would take it; a
// directory is listed whole first, and only then are its files, its
// directories deepest first and itself removed.
int RemoveTree(Context& ctx, const std::string& path, const RmOptions& options, DryRun* dry,
               TransferSummary* summary) {
  if (path == "/" && !options.force) {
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
      // A file named itself is judged by its name, as if below its folder.
      if (!options.selection.Takes(path.substr(path.rfind('/') + 1))) return kExitOk;
      if (dry != nullptr) {
        dry->File(path);
        return kExitOk;
      }
      const int status = ReportDone(ctx, "rm " + path, ctx.client.Remove(ctx.bucket, path),
                                    "delete", "path", path);
      if (status == kExitOk) {
        RunRecord::Current().Deleted();
        summary->Done(meta->size.value_or(0));
      } else {
        summary->Failed();
      }
      return status;
    }
  }
  RemoteTree tree;
  std::string error;
  if (!ListRemoteTree(ctx, ctx.bucket, path, &tree, &error, &options.selection)) {
    ctx.Error("rm -r " + path, error + "; nothing was removed");
    return kExitFailure;
  }
  if (!options.selection.TakesAll()) {
    // Directories may keep files the selection leaves: none is removed.
    const std::size_t prefix = path == "/" ? 1 : path.size() + 1;
    std::vector<RemoteTree::File> taken;
    for (RemoteTree::File& f : tree.files) {
      if (options.selection.Takes(f.path.substr(prefix))) taken.push_back(std::move(f));
    }
    tree.files = std::move(taken);
    tree.dirs.clear();
  } else if (path != "/") {
    tree.dirs.push_back(path);
  }
  if (dry != nullptr) {
    dry->Tree(tree);
    return kExitOk;
  }
  return RemoveRemoteTree(ctx, ctx.bucket, tree, summary) ? kExitOk : kExitFailure;
}

// rm of one file (normalised); a dry run looks it up instead.
int RemoveFile(Context& ctx, const std::string& path, DryRun* dry) {
  if (path == "/") {
    ctx.Error("rm /", "the root is not a file");
    return kExitFailure;
  }
  if (dry == nullptr) {
    const Status removed = ctx.client.Remove(ctx.bucket, path);
    if (removed.ok()) {
      RunRecord::Current().Deleted();
      Done(ctx, "delete", "path", path);
      return kExitOk;
    }
    // A directory is not removed without -r.
    if (removed.kind() == vrixsdk::StatusKind::kService &&
        removed.service_code() == vrixsdk::kServiceCodeIsDirectory) {
      ctx.Error("rm " + path, "is a directory (rm -r removes it)");
      return kExitFailure;
    }
    return Report(ctx, "rm " + path, removed);
  }
  vrixsdk::StatusOr<vrixsdk::ObjectInfo> meta = ctx.client.Stat(ctx.bucket, path);
  if (!meta) {
    ctx.Error("rm " + path, DescribeLookup(meta.status()));
    return kExitFailure;
  }
  if (meta->is_directory()) {
    ctx.Error("rm " + path, "is a directory (rm -r removes it)");
    return kExitFailure;
  }
  dry->File(path);
  return kExitOk;
}

}  // namespace

int RunRm(Context& ctx, const std::vector<std::string>& paths, const RmOptions& options) {
  std::optional<DryRun> dry;
  if (options.dry_run) dry.emplace(ctx);
  DryRun* dry_run = dry ? &*dry : nullptr;
  int status = kExitOk;
  TransferSummary summary;  // rm -r: the files removed
  for (const std::string& arg : paths) {
    const std::string path = RemotePath(arg);
    const int s = options.recursive ? RemoveTree(ctx, path, options, dry_run, &summary)
                                    : RemoveFile(ctx, path, dry_run);
    if (s != kExitOk && status != kExitUsage) status = s;
  }
  if (dry) dry->Summary();
  if (options.recursive && !dry) summary.PrintAfter(ctx, status);
  return status;
}

int RunMv(Context& ctx, const std::string& from_arg, const std::string& to_arg) {
  const std::string from = RemotePath(from_arg);
  const std::string to = RemotePath(to_arg);
  // A destination written as a folder ("/moved/") receives the source's
  // name; so does one that turns out to be an existing folder.
  std::string target = to;
  if (to_arg.back() == '/' && from != "/") target = RemotePath(to + "/" + BaseName(from));
  Status moved = ctx.client.Rename(ctx.bucket, from, target);
  if (!moved.ok() && target == to && from != "/" && to != from &&
      moved.kind() == vrixsdk::StatusKind::kService &&
      moved.service_code() == vrixsdk::kServiceCodeAlreadyExists) {
    vrixsdk::StatusOr<vrixsdk::ObjectInfo> meta = ctx.client.Stat(ctx.bucket, to);
    if (meta && meta->is_directory()) {
      target = RemotePath(to + "/" + BaseName(from));
      moved = ctx.client.Rename(ctx.bucket, from, target);
    }
  }
  if (moved.ok()) {
    Printer(ctx).Event(Fields().Text("action", "move").Text("from", from).Text("to", target), "");
  }
  return Report(ctx, "mv " + from + " " + target, moved);
}

int RunStat(Context& ctx, const std::string& arg) {
  const std::string path = RemotePath(arg);
  vrixsdk::StatusOr<vrixsdk::ObjectInfo> info = ctx.client.Stat(ctx.bucket, path);
  if (!info) {
    ctx.Error("stat " + path, DescribeLookup(info.status()));
    return kExitFailure;
  }
  std::int64_t mtime = 0;
  const bool has_mtime = ReadMtime(info->attributes, &mtime);
  PrintRecord(ctx, RecordOf(*info, path), has_mtime ? &mtime : nullptr);
  return kExitOk;
}

int RunMetaSet(Context& ctx, const std::string& arg,
               const std::vector<std::pair<std::string, std::string>>& fields) {
  const std::string path = RemotePath(arg);
  return ReportDone(ctx, "meta set " + path,
                    ctx.client.SetAttributes(ctx.bucket, path, AttributesOf(fields)), "meta set",
                    "path", path);
}

int RunBucketLs(Context& ctx) {
  vrixsdk::StatusOr<std::vector<vrixsdk::BucketInfo>> buckets = ctx.client.ListBuckets();
  if (!buckets) return Report(ctx, "bucket ls", buckets.status());
  for (const vrixsdk::BucketInfo& b : *buckets) {
    if (ctx.settings.json) {
      PrintRecord(ctx, RecordOf(b));
    } else {
      Printer(ctx).Record(Fields(), Printable(b.name) + "\n");
    }
  }
  return kExitOk;
}

int RunBucketInfo(Context& ctx, const std::string& name) {
  vrixsdk::StatusOr<vrixsdk::BucketInfo> info = ctx.client.GetBucket(name);
  if (!info) return Report(ctx, "bucket info " + name, info.status());
  // The reply may leave the name out: it is the one asked for.
  if (info->name.empty()) info->name = name;
  PrintRecord(ctx, RecordOf(*info));
  return kExitOk;
}

int RunBucketCreate(Context& ctx, const std::string& name) {
  return ReportDone(ctx, "bucket create " + name, ctx.client.CreateBucket(name), "bucket create",
                    "bucket", name);
}

int RunBucketRm(Context& ctx, const std::string& name, const RmOptions& options) {
  if (options.force) {
    // Emptied first: the whole tree is listed, then removed.
    RemoteTree tree;
    std::string error;
    if (!ListRemoteTree(ctx, name, "/", &tree, &error)) {
      ctx.Error("bucket rm " + name, error + "; nothing was removed");
      return kExitFailure;
    }
    if (options.dry_run) {
      DryRun dry(ctx);
      dry.Tree(tree);
      dry.Bucket(name);
      dry.Summary();
      return kExitOk;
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
    if (options.dry_run) {
      DryRun dry(ctx);
      dry.Bucket(name);
      dry.Summary();
      return kExitOk;
    }
  }
  return ReportDone(ctx, "bucket rm " + name, ctx.client.RemoveBucket(name), "bucket rm", "bucket",
                    name);
}

int RunBucketSet(Context& ctx, const std::string& name,
                 const std::vector<std::pair<std::string, std::string>>& fields) {
  return ReportDone(ctx, "bucket set " + name, ctx.client.SetBucket(name, AttributesOf(fields)),
                    "bucket set", "bucket", name);
}

}  // namespace vrixcli

// put and get of files and of directory trees.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>

#include "commands.h"
#include "content_digest.h"
#include "download.h"
#include "format.h"
#include "input_stream.h"
#include "local_target.h"
#include "local_side.h"
#include "remote_side.h"
#include "tree_copiers.h"
#include "tree_march.h"
#include "tree_report.h"
#include "upload.h"
#include "upload_journal.h"
#include "mtime_attribute.h"
#include "printer.h"
#include "run_record.h"
#include "transfer_steps.h"
#include "transfer_summary.h"

namespace vrixcli {

int PutFile(Context& ctx, const std::string& local, const std::string& remote_path,
            const PutOptions& options, bool follow_link, bool show_progress, int part_jobs,
            std::uint64_t* bytes) {
  std::string error;
  vrixsdk::Status opened;
  std::unique_ptr<vrixsdk::UploadSource> source =
      vrixsdk::OpenUploadFile(local, &opened, follow_link);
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
  UploadPlan plan{ctx.bucket, remote_path, name, options.part_size, part_jobs};
  // Whole seconds, rounded down also before the epoch; set with the digest
  // once the bytes are stored.
  std::int64_t seconds = stamp.mtime_ns / 1000000000;
  if (stamp.mtime_ns % 1000000000 < 0) --seconds;
  plan.attributes[kMtimeAttribute] = MtimeText(seconds);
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
  ProgressMeter meter(show_progress, ctx.io.err_fd, ProgressKind::kTransfer, stamp.size);
  bool ok = UploadFile(ctx.client, *source, plan, &meter.counters(), ctx.io.err, &error);
  meter.Stop();
  if (!ok) {
    ctx.Error("put " + local + " " + Printable(remote_path), error);
    return kExitFailure;
  }
  *bytes = stamp.size;
  return kExitOk;
}

bool GetFileBelow(Context& ctx, int root_fd, const std::string& local_root,
                  const std::string& relative, const std::string& remote_path, bool show_progress,
                  std::uint64_t* bytes) {
  std::string error;
  const std::size_t slash = relative.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : relative.substr(0, slash);
  const int fd = OpenFolderBelow(root_fd, local_root, folder, &error);
  std::unique_ptr<LocalTarget> target;
  if (fd >= 0) {
    target = LocalTarget::InFolder(fd, relative.substr(slash + 1), JoinLocal(local_root, relative),
                                   &error);
  }
  DownloadPlan plan{ctx.bucket, remote_path, target.get()};
  if (ctx.settings.verbosity >= 1) plan.notes = &ctx.io.err;
  if (target && DownloadFile(ctx.client, ctx.settings, plan, show_progress, ctx.io.err_fd, &error,
                             bytes)) {
    return true;
  }
  ctx.Error("get " + Printable(remote_path), error);
  return false;
}

std::string JoinLocal(const std::string& folder, const std::string& rel) {
  if (rel.empty()) return folder;
  return folder.empty() || folder.back() == '/' ? folder + rel : folder + "/" + rel;
}

namespace {

// put - REMOTE: standard input in parts as it arrives, or whole when it
// ends within one part.
int PutStream(Context& ctx, const std::string& remote_path, const PutOptions& options) {
  std::unique_ptr<vrixsdk::StreamSource> stdin_stream = DescriptorStream(ctx.io.in_fd);
  // Hashed as it is read: standard input cannot be read twice.
  HashingStream in(*stdin_stream);
  ProgressMeter meter(ctx.ShowProgress(), ctx.io.err_fd, ProgressKind::kTransfer, 0);
  vrixsdk::UploadOptions upload;
  upload.part_size = options.part_size;
  upload.jobs = ctx.settings.jobs;
  ProgressCounters* counters = &meter.counters();
  upload.progress = [counters](std::uint64_t n) { counters->bytes += n; };
  TransferSummary summary;
  vrixsdk::StatusOr<vrixsdk::UploadResult> sent =
      ctx.client.UploadSequential(ctx.bucket, remote_path, in, upload);
  meter.Stop();
  if (!sent) {
    ctx.Error("put - " + Printable(remote_path), Describe(sent.status()));
    return kExitFailure;
  }
  // A stream has no time of its own: the upload's is its modification
  // time, so a later sync sees the new version as new.
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  std::string error;
  if (!SetUploadedAttributes(ctx.client, ctx.bucket, remote_path,
                             {{kMtimeAttribute, MtimeText(now)}}, in.Hex(), &error)) {
    ctx.Error("put - " + Printable(remote_path), error);
    return kExitFailure;
  }
  summary.Done(sent->size);
  RunRecord::Current().Copied(sent->size);
  Printer(ctx).Event(Fields().Text("action", "upload").Text("from", "-").Text("to", remote_path).Number("bytes", sent->size), "");
  summary.Print(ctx);
  return kExitOk;
}

// Standard output as a download's sink, hashing what goes out. A try that
// starts over after bytes went out needs an output that can seek back.
class CatSink : public vrixsdk::DownloadSink {
 public:
  explicit CatSink(std::ostream& out) : out_(out), start_(out.tellp()) {}
  vrixsdk::Status Restart() override {
    if (written_ == 0) return vrixsdk::Status();
    if (start_ == std::ostream::pos_type(-1) || !out_.seekp(start_)) {
      return vrixsdk::Status::Local("the output cannot be started again after a failed try");
    }
    written_ = 0;
    digest_.Reset();
    return vrixsdk::Status();
  }
  vrixsdk::Status Write(const char* data, std::size_t size) override {
    if (!out_.write(data, static_cast<std::streamsize>(size))) {
      return vrixsdk::Status::Local("cannot write the output");
    }
    written_ += size;
    digest_.Update(data, size);
    return vrixsdk::Status();
  }
  std::string Sha1() const { return digest_.Hex(); }

 private:
  std::ostream& out_;
  std::ostream::pos_type start_;
  std::uint64_t written_ = 0;
  Sha1Digest digest_;
};

// One remote file to standard output. A failure after bytes went out cannot
// be taken back; the cause is told all the same. So are bytes that differ
// from the object's digest, once they all went out. A failure of standard
// output itself is told once, when the run ends.
int CatFile(Context& ctx, const std::string& remote_path, const char* verb) {
  ProgressMeter meter(ctx.ShowProgress() && !ctx.io.out_is_terminal, ctx.io.err_fd,
                      ProgressKind::kTransfer, 0);
  vrixsdk::DownloadOptions options;
  options.on_size = [&meter](std::uint64_t size) { meter.SetTotal(size); };
  ProgressCounters* counters = &meter.counters();
  options.progress = [counters](std::uint64_t n) { counters->bytes += n; };
  options.timeout_seconds = ctx.settings.timeout_given ? -1 : 0;
  std::string sha1;
  bool has_sha1 = false;
  options.on_info = [&](const vrixsdk::ObjectInfo& info) {
    has_sha1 = ReadSha1(info.attributes, &sha1);
  };
  CatSink sink(ctx.io.out);
  vrixsdk::StatusOr<std::uint64_t> got = ctx.client.Download(ctx.bucket, remote_path, sink, options);
  meter.Stop();
  if (got && has_sha1 && sink.Sha1() != sha1) {
    ctx.Error(std::string(verb) + " " + Printable(remote_path),
              "the bytes written differ from the object's digest (sha1 " + sha1 + ", received " +
                  sink.Sha1() + ")");
    return kExitFailure;
  }
  if (got) return kExitOk;
  if (ctx.io.out) {
    ctx.Error(std::string(verb) + " " + Printable(remote_path), DescribeLookup(got.status()));
  }
  return kExitFailure;
}

// The end of put -r and get -r: nothing more when every entry went,
// otherwise one line with the counts and exit status 1, or with
// --keep-going 2 and the line marked partial.
int TreeStatus(Context& ctx, const std::string& what, std::uint64_t done, const char* verb,
               std::uint64_t failed, bool keep_going) {
  if (failed == 0) return kExitOk;
  ctx.io.err << "vrix: " << what << ": " << (keep_going ? "(partial) " : "")
             << Counted(done, "file", "files") << " " << verb << ", " << GroupThousands(failed)
             << " failed\n";
  return keep_going ? kExitPartial : kExitFailure;
}

// put -r: the tree march with LOCAL as source and REMOTE as destination,
// every selected file sent (jobs files at once) without listing REMOTE.
// The remote directory is made first (one that exists is fine), and every
// folder below it as the march meets it, or with a selection only those a
// file goes to. What cannot be sent (a folder that cannot be read, a FIFO,
// a socket, a device, a file that fails) is named and the rest still goes
// up; a symbolic link is skipped, or followed with --links follow.
int PutTree(Context& ctx, const std::string& local, const std::string& remote_root,
            const PutOptions& options) {
  const TreeOptions& tree_options = options.tree;
  LocalSide src(local, tree_options.links);
  RemoteSide dst(ctx, remote_root);
  std::string error;
  bool exists = true;
  if (!src.Open(false, &exists, &error) || !exists) {
    ctx.Error("put -r " + Printable(local), error.empty() ? "not found" : error);
    return kExitFailure;
  }
  if (!tree_options.dry_run && remote_root != "/" && !dst.MakeFolder("", &error)) {
    ctx.Error("put -r: mkdir " + Printable(remote_root), error);
    return kExitFailure;
  }
  MarchOptions march;
  march.selection = &tree_options.selection;
  march.jobs = ctx.settings.jobs;
  march.dry_run = tree_options.dry_run;
  march.compare = false;
  march.make_every_folder = tree_options.selection.TakesAll();
  TreeReport report(ctx, "put", tree_options.dry_run);
  UploadCopier copier(src, dst, options);
  RunMarch(src, true, dst, true, &copier, march, report);
  const int status = TreeStatus(ctx, "put -r " + Printable(local), report.copied(), "uploaded",
                                report.failed(), options.keep_going);
  if (!tree_options.dry_run || ctx.settings.json) report.Summary();
  return status;
}

// get -r: the tree march with REMOTE as source and LOCAL (made when
// missing) as destination, every selected file downloaded (jobs at once).
// Names come from the listing, which refuses any that could leave LOCAL
// ("..", "/" inside a name). Below LOCAL nothing is followed: each file's
// folder is reached one name at a time from LOCAL's handle, so a symbolic
// link planted inside fails the files behind it, each named, and the rest
// still come down. With a selection only the folders that lead to a
// selected file are made.
int GetTree(Context& ctx, const std::string& remote_path, const std::string& local,
            bool keep_going, const TreeOptions& tree_options) {
  RemoteSide src(ctx, remote_path);
  LocalSide dst(local, LinkMode::kSkip);
  std::string error;
  bool exists = true;
  if (!src.Open(&exists, &error) || !exists) {
    ctx.Error("get -r " + Printable(remote_path), error.empty() ? "not found" : error);
    return kExitFailure;
  }
  bool local_exists = true;
  if (!dst.Open(!tree_options.dry_run, &local_exists, &error)) {
    ctx.Error("get -r " + Printable(local), error);
    return kExitFailure;
  }
  MarchOptions march;
  march.selection = &tree_options.selection;
  march.jobs = ctx.settings.jobs;
  march.dry_run = tree_options.dry_run;
  march.compare = false;
  march.make_every_folder = tree_options.selection.TakesAll();
  TreeReport report(ctx, "get", tree_options.dry_run);
  DownloadCopier copier(src, dst);
  RunMarch(src, true, dst, local_exists, &copier, march, report);
  const int status = TreeStatus(ctx, "get -r " + Printable(remote_path), report.copied(),
                                "downloaded", report.failed(), keep_going);
  if (!tree_options.dry_run || ctx.settings.json) report.Summary();
  return status;
}

}  // namespace

int RunPut(Context& ctx, const std::string& local, const std::string& remote_arg,
           const PutOptions& options) {
  std::string name = local.substr(local.rfind('/') == std::string::npos ? 0 : local.rfind('/') + 1);
  std::string remote_path = RemotePath(remote_arg);
  if (local == "-") {
    // Standard input has no name to give a folder's new file, nor a tree,
    // nor a file a journal could be kept beside.
    std::string refused;
    if (remote_path == "/" || remote_arg.back() == '/') {
      refused = "REMOTE must name the file: standard input has no name";
    } else if (options.recursive) {
      refused = "-r takes a folder, not standard input";
    } else if (options.resume) {
      refused = "--resume needs a file: standard input cannot be read again";
    }
    if (!refused.empty()) {
      ctx.Error("put -", refused);
      return kExitUsage;
    }
    return PutStream(ctx, remote_path, options);
  }
  TransferSummary summary;
  struct stat st;
  const bool folder = ::stat(local.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (options.recursive && folder) return PutTree(ctx, local, remote_path, options);
  if (folder) {
    ctx.Error("put " + Printable(local), "is a directory (put -r uploads it and everything below)");
    return kExitFailure;
  }
  if (!remote_arg.empty() && remote_arg.back() == '/') {
    remote_path = RemotePath(remote_path + "/" + name);
  }
  if (remote_path == "/") {
    ctx.Error("put " + local, "the remote path names no file");
    return kExitUsage;
  }
  if (options.tree.dry_run) {
    RunRecord::Current().MarkDryRun();
    Printer(ctx).Event(Fields()
                           .Text("action", "upload")
                           .Text("from", local)
                           .Text("to", remote_path)
                           .Flag("dry_run", true),
                       "would upload " + Printable(local) + " -> " + Printable(remote_path) + "\n");
    return kExitOk;
  }
  std::uint64_t bytes = 0;
  const int status = PutFile(ctx, local, remote_path, options, true, ctx.ShowProgress(),
                             ctx.settings.jobs, &bytes);
  // A single file that failed is told in its one line; no summary follows.
  if (status != kExitOk) return status;
  summary.Done(bytes);
  RunRecord::Current().Copied(bytes);
  Printer(ctx).Event(
      Fields().Text("action", "upload").Text("from", local).Text("to", remote_path).Number("bytes", bytes),
      "");
  summary.Print(ctx);
  return status;
}

int RunGet(Context& ctx, const std::string& remote_arg, const std::string& local, bool recursive,
           bool keep_going, const TreeOptions& tree) {
  const std::string remote_path = RemotePath(remote_arg);
  if (local == "-") {
    if (recursive) {
      ctx.Error("get -r " + Printable(remote_path), "a tree cannot go to standard output");
      return kExitUsage;
    }
    RunRecord::Current().OutputIsData();
    return CatFile(ctx, remote_path, "get");
  }
  TransferSummary summary;
  if (recursive) return GetTree(ctx, remote_path, local, keep_going, tree);
  // LOCAL ending in "/", or an existing folder, receives the file under its
  // remote name; one ending in "/" is made when missing (its parent must
  // exist). The name is then written in the folder's handle, so a link
  // planted under that name is never followed.
  std::string target = local;
  std::string name;
  struct stat st;
  const bool folder_named = local.back() == '/';
  if (folder_named || (::stat(local.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
    name = BaseName(remote_path);
    if (remote_path == "/" || name.empty()) {
      ctx.Error("get " + remote_path, "is the root directory (get -r downloads a tree)");
      return kExitFailure;
    }
    target = local + (folder_named ? "" : "/") + name;
  }
  if (tree.dry_run) {
    RunRecord::Current().MarkDryRun();
    Printer(ctx).Event(Fields()
                           .Text("action", "download")
                           .Text("from", remote_path)
                           .Text("to", target)
                           .Flag("dry_run", true),
                       "would download " + Printable(remote_path) + " -> " + Printable(target) +
                           "\n");
    return kExitOk;
  }
  std::string error;
  std::unique_ptr<LocalTarget> to;
  if (name.empty()) {
    to = LocalTarget::ForPath(target, &error);
  } else {
    if (folder_named && ::mkdir(local.c_str(), 0777) != 0 && errno != EEXIST) {
      ctx.Error("get " + remote_path, "cannot make folder " + Printable(local) + ": " +
                                          std::strerror(errno));
      return kExitFailure;
    }
    const int fd = ::open(local.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      ctx.Error("get " + remote_path, Printable(local) + ": " + std::strerror(errno));
      return kExitFailure;
    }
    to = LocalTarget::InFolder(fd, name, target, &error);
  }
  if (!to) {
    ctx.Error("get " + remote_path, error);
    return kExitFailure;
  }
  DownloadPlan plan{ctx.bucket, remote_path, to.get()};
  if (ctx.settings.verbosity >= 1) plan.notes = &ctx.io.err;
  std::uint64_t bytes = 0;
  if (!DownloadFile(ctx.client, ctx.settings, plan, ctx.ShowProgress(), ctx.io.err_fd, &error,
                    &bytes)) {
    ctx.Error("get " + remote_path, error);
    return kExitFailure;
  }
  summary.Done(bytes);
  RunRecord::Current().Copied(bytes);
  Printer(ctx).Event(
      Fields().Text("action", "download").Text("from", remote_path).Text("to", target).Number("bytes", bytes),
      "");
  summary.Print(ctx);
  return kExitOk;
}

int RunCat(Context& ctx, const std::vector<std::string>& paths) {
  int status = kExitOk;
  for (const std::string& arg : paths) {
    if (!ctx.io.out) break;  // nobody reads the rest
    if (CatFile(ctx, RemotePath(arg), "cat") != kExitOk) status = kExitFailure;
  }
  return status;
}

}  // namespace vrixcli

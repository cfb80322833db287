// put and get of files and of directory trees.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "commands.h"
#include "download.h"
#include "format.h"
#include "input_stream.h"
#include "local_target.h"
#include "local_tree.h"
#include "remote_tree.h"
#include "upload.h"
#include "upload_journal.h"

namespace vrixcli {
namespace {

// One local file to `remote_path`; messages go out here. Without
// `follow_link` a file that became a symbolic link is refused.
int PutFile(Context& ctx, const std::string& local, const std::string& remote_path,
            const PutOptions& options, bool follow_link = true) {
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

// put - REMOTE: standard input in parts as it arrives, or whole when it
// ends within one part.
int PutStream(Context& ctx, const std::string& remote_path, const PutOptions& options) {
  std::unique_ptr<vrixsdk::StreamSource> in = DescriptorStream(ctx.io.in_fd);
  ProgressMeter meter(ctx.ShowProgress(), ctx.io.err_fd, ProgressKind::kTransfer, 0);
  vrixsdk::UploadOptions upload;
  upload.part_size = options.part_size;
  upload.jobs = ctx.settings.jobs;
  ProgressCounters* counters = &meter.counters();
  upload.progress = [counters](std::uint64_t n) { counters->bytes += n; };
  vrixsdk::StatusOr<vrixsdk::UploadResult> sent =
      ctx.client.UploadSequential(ctx.bucket, remote_path, *in, upload);
  meter.Stop();
  if (!sent) {
    ctx.Error("put - " + Printable(remote_path), Describe(sent.status()));
    return kExitFailure;
  }
  return kExitOk;
}

// One remote file to standard output. A failure after bytes went out cannot
// be taken back; the cause is told all the same. A failure of standard
// output itself is told once, when the run ends.
int CatFile(Context& ctx, const std::string& remote_path, const char* verb) {
  ProgressMeter meter(ctx.ShowProgress() && !ctx.io.out_is_terminal, ctx.io.err_fd,
                      ProgressKind::kTransfer, 0);
  vrixsdk::DownloadOptions options;
  options.on_size = [&meter](std::uint64_t size) { meter.SetTotal(size); };
  ProgressCounters* counters = &meter.counters();
  options.progress = [counters](std::uint64_t n) { counters->bytes += n; };
  options.timeout_seconds = ctx.settings.timeout_given ? -1 : 0;
  vrixsdk::StatusOr<std::uint64_t> got =
      ctx.client.DownloadToStream(ctx.bucket, remote_path, ctx.io.out, options);
  meter.Stop();
  if (got) return kExitOk;
  if (ctx.io.out) {
    ctx.Error(std::string(verb) + " " + Printable(remote_path), DescribeLookup(got.status()));
  }
  return kExitFailure;
}

// The end of put -r and get -r: nothing more when every entry went,
// otherwise one line with the counts and exit status 1, or with
// --keep-going 2 and the line marked partial.
int TreeStatus(Context& ctx, const std::string& what, std::size_t done, const char* verb,
               std::size_t failed, bool keep_going) {
  if (failed == 0) return kExitOk;
  ctx.io.err << "vrix: " << what << ": " << (keep_going ? "(partial) " : "") << done
             << (done == 1 ? " file " : " files ") << verb << ", " << failed << " failed\n";
  return keep_going ? kExitPartial : kExitFailure;
}

std::string JoinLocal(const std::string& folder, const std::string& rel) {
  if (rel.empty()) return folder;
  return folder.empty() || folder.back() == '/' ? folder + rel : folder + "/" + rel;
}

// put -r: the remote directory and every folder below it are made first
// (one that exists is fine), then the files go up one after another, each
// with the run's jobs for its parts. What cannot be sent (a folder that
// cannot be read, a symbolic link, a FIFO, a socket, a device, a file
// that fails) is named and the rest still goes up.
int PutTree(Context& ctx, const std::string& local, const std::string& remote_root,
            const PutOptions& options) {
  LocalTree tree;
  std::string error;
  if (!ListLocalTree(local, &tree, &error)) {
    ctx.Error("put -r " + Printable(local), error);
    return kExitFailure;
  }
  for (const LocalTree::Failure& f : tree.failures) {
    ctx.Error("put -r " + Printable(JoinLocal(local, f.path)), f.cause);
  }
  std::vector<std::string> dirs{remote_root};
  for (const std::string& rel : tree.dirs) dirs.push_back(RemotePath(remote_root + "/" + rel));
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
  std::size_t sent = 0, failed = tree.failures.size();
  for (const std::string& rel : tree.files) {
    const std::string remote = RemotePath(remote_root + "/" + rel);
    if (PutFile(ctx, JoinLocal(local, rel), remote, options, false) == kExitOk) {
      ++sent;
    } else {
      ++failed;
    }
  }
  return TreeStatus(ctx, "put -r " + Printable(local), sent, "uploaded", failed,
                    options.keep_going);
}

// get -r: LOCAL (made when missing) receives what lies below REMOTE, listed
// whole first; names come from the walk, which refuses any that could
// leave LOCAL ("..", "/" inside a name). Below LOCAL nothing is followed:
// each file's folder is reached one name at a time from LOCAL's handle, so
// a symbolic link planted inside fails the files behind it, each named,
// and the rest still come down.
int GetTree(Context& ctx, const std::string& remote_path, const std::string& local,
            bool keep_going) {
  RemoteTree tree;
  std::string error;
  if (!ListRemoteTree(ctx, ctx.bucket, remote_path, &tree, &error)) {
    ctx.Error("get -r " + Printable(remote_path), error);
    return kExitFailure;
  }
  const std::size_t prefix = remote_path == "/" ? 1 : remote_path.size() + 1;
  auto rel_of = [&](const std::string& remote) { return remote.substr(prefix); };
  std::error_code ec;
  std::filesystem::create_directories(local, ec);
  if (ec) {
    ctx.Error("get -r: mkdir " + local, ec.message());
    return kExitFailure;
  }
  const int root = ::open(local.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    ctx.Error("get -r " + local, std::string("cannot open the folder: ") + std::strerror(errno));
    return kExitFailure;
  }
  // Folders that hold files are made on the way to them; the others here.
  std::set<std::string> on_the_way;
  for (const RemoteTree::File& f : tree.files) {
    const std::string rel = rel_of(f.path);
    for (std::size_t slash = rel.find('/'); slash != std::string::npos;
         slash = rel.find('/', slash + 1)) {
      on_the_way.insert(rel.substr(0, slash));
    }
  }
  std::size_t done = 0, failed = 0;
  for (const std::string& dir : tree.dirs) {
    if (on_the_way.count(rel_of(dir)) != 0) continue;
    const int fd = OpenFolderBelow(root, local, rel_of(dir), &error);
    if (fd < 0) {
      ctx.Error("get -r " + Printable(dir), error);
      ++failed;
    } else {
      ::close(fd);
    }
  }
  for (const RemoteTree::File& f : tree.files) {
    const std::string rel = rel_of(f.path);
    const std::size_t slash = rel.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : rel.substr(0, slash);
    const int fd = OpenFolderBelow(root, local, folder, &error);
    std::unique_ptr<LocalTarget> target;
    if (fd >= 0) target = LocalTarget::InFolder(fd, rel.substr(slash + 1), JoinLocal(local, rel), &error);
    DownloadPlan plan{ctx.bucket, f.path, target.get()};
    if (target && DownloadFile(ctx.client, ctx.settings, plan, ctx.ShowProgress(), ctx.io.err_fd,
                               &error)) {
      ++done;
    } else {
      ctx.Error("get " + Printable(f.path), error);
      ++failed;
    }
  }
  ::close(root);
  return TreeStatus(ctx, "get -r " + Printable(remote_path), done, "downloaded", failed,
                    keep_going);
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

int RunGet(Context& ctx, const std::string& remote_arg, const std::string& local, bool recursive,
           bool keep_going) {
  const std::string remote_path = RemotePath(remote_arg);
  if (local == "-") {
    if (recursive) {
      ctx.Error("get -r " + Printable(remote_path), "a tree cannot go to standard output");
      return kExitUsage;
    }
    return CatFile(ctx, remote_path, "get");
  }
  if (recursive) return GetTree(ctx, remote_path, local, keep_going);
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
  std::string error;
  std::unique_ptr<LocalTarget> to = LocalTarget::ForPath(target, &error);
  if (!to) {
    ctx.Error("get " + remote_path, error);
    return kExitFailure;
  }
  DownloadPlan plan{ctx.bucket, remote_path, to.get()};
  if (!DownloadFile(ctx.client, ctx.settings, plan, ctx.ShowProgress(), ctx.io.err_fd, &error)) {
    ctx.Error("get " + remote_path, error);
    return kExitFailure;
  }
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

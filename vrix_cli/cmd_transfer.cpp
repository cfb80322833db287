// put and get of single files.
#include <sys/stat.h>

#include "commands.h"
#include "download.h"
#include "format.h"
#include "printable.h"
#include "upload.h"

namespace vrixcli {

int RunPut(Context& ctx, const std::string& local, const std::string& remote_arg,
           const PutOptions& options) {
  std::string error;
  std::unique_ptr<UploadSource> source = OpenUploadFile(local, &error);
  if (!source) {
    ctx.Error("put " + local, error);
    return kExitFailure;
  }
  std::string name = local.substr(local.rfind('/') == std::string::npos ? 0 : local.rfind('/') + 1);
  std::string remote_path = RemotePath(remote_arg);
  if (!remote_arg.empty() && remote_arg.back() == '/') {
    remote_path = RemotePath(remote_path + "/" + name);
  }
  if (remote_path == "/") {
    ctx.Error("put " + local, "the remote path names no file");
    return kExitUsage;
  }
  FileStamp stamp;
  if (!source->Stamp(&stamp, &error)) {
    ctx.Error("put " + local, error);
    return kExitFailure;
  }
  UploadPlan plan{ctx.bucket, remote_path, name, options.part_size, ctx.settings.jobs};
  ProgressMeter meter(ctx.ShowProgress(), ctx.io.err_fd, ProgressKind::kTransfer, stamp.size);
  bool ok = UploadFile(ctx.remote, *source, plan, &meter.counters(), &error);
  meter.Stop();
  if (!ok) {
    ctx.Error("put " + local + " " + remote_path, error);
    return kExitFailure;
  }
  return kExitOk;
}

int RunGet(Context& ctx, const std::string& remote_arg, const std::string& local) {
  const std::string remote_path = RemotePath(remote_arg);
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
  if (!DownloadFile(ctx.remote, ctx.settings, plan, ctx.ShowProgress(), ctx.io.err_fd, &error)) {
    ctx.Error("get " + remote_path, error);
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace vrixcli

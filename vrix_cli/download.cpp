#include "download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "context.h"

namespace vrixcli {
namespace {

// Writes the body to the temporary file, from its start again for every try.
class FileSink : public vrixsdk::DownloadSink {
 public:
  FileSink(int fd, std::string name, ProgressCounters* progress)
      : fd_(fd), name_(std::move(name)), progress_(progress) {}

  vrixsdk::Status Restart() override {
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
      return vrixsdk::Status::Local("cannot rewind the temporary file: " + std::string(std::strerror(errno)));
    }
    progress_->bytes -= written_;
    written_ = 0;
    return vrixsdk::Status();
  }

  vrixsdk::Status Write(const char* data, std::size_t len) override {
    std::size_t done = 0;
    while (done < len) {
      ssize_t n = ::write(fd_, data + done, len - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        return vrixsdk::Status::Local("cannot write " + name_ + ": " +
                                      std::strerror(n < 0 ? errno : ENOSPC));
      }
      done += static_cast<std::size_t>(n);
    }
    written_ += len;
    progress_->bytes += len;
    return vrixsdk::Status();
  }

 private:
  int fd_;
  std::string name_;
  ProgressCounters* progress_;
  std::uint64_t written_ = 0;
};

std::string FolderOf(const std::string& file) {
  std::size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return file.substr(0, slash);
}

std::string NameOf(const std::string& file) {
  std::size_t slash = file.rfind('/');
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

}  // namespace

bool DownloadFile(vrixsdk::Client& client, const Settings& settings, const DownloadPlan& plan,
                  bool show_progress, int progress_fd, std::string* error) {
  std::string temp = FolderOf(plan.local_path) + "/." + NameOf(plan.local_path) + ".vrix-XXXXXX";
  int fd = ::mkstemp(&temp[0]);
  if (fd < 0) {
    *error = "cannot create a temporary file in " + FolderOf(plan.local_path) + ": " +
             std::strerror(errno);
    return false;
  }
  // Removes the temporary file on every way out but the final rename.
  struct TempGuard {
    std::string path;
    int fd;
    bool keep = false;
    ~TempGuard() {
      if (fd >= 0) ::close(fd);
      if (!keep) ::unlink(path.c_str());
    }
  } guard{temp, fd};

  ProgressMeter progress_meter(show_progress, progress_fd, ProgressKind::kTransfer, 0);
  FileSink sink(fd, temp, &progress_meter.counters());
  vrixsdk::DownloadOptions options;
  options.on_size = [&progress_meter](std::uint64_t size) { progress_meter.SetTotal(size); };
  // The request time-out only when one was given, since a large file may
  // take longer than one API request should.
  options.timeout_seconds = settings.timeout_given ? -1 : 0;
  vrixsdk::StatusOr<std::uint64_t> got =
      client.Download(plan.bucket, plan.remote_path, sink, options);
  progress_meter.Stop();
  if (!got) {
    *error = DescribeLookup(got.status());
    return false;
  }
  // Files get the usual mode of new files (mkstemp made it 0600).
  mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0 || ::fsync(fd) != 0) {
    *error = std::string("cannot finish ") + temp + ": " + std::strerror(errno);
    return false;
  }
  if (::rename(temp.c_str(), plan.local_path.c_str()) != 0) {
    *error = "cannot rename " + temp + " to " + plan.local_path + ": " + std::strerror(errno);
    return false;
  }
  guard.keep = true;
  return true;
}

}  // namespace vrixcli

// The upload sources the SDK offers: a local file and bytes in memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vrixsdk/client.h"

namespace vrixsdk {

namespace {

std::string Errno(int err) { return std::strerror(err); }

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "a special file";
}

class FileSource : public UploadSource {
 public:
  FileSource(int fd, const struct stat& st, std::string path)
      : fd_(fd), stamp_(st), path_(std::move(path)) {}
  ~FileSource() override { ::close(fd_); }

  std::uint64_t size() const override { return static_cast<std::uint64_t>(stamp_.st_size); }

  Status ReadAt(std::uint64_t offset, std::size_t length, std::string* out) override {
    out->resize(length);
    std::size_t done = 0;
    while (done < length) {
      const ssize_t n = ::pread(fd_, &(*out)[done], length - done,
                                static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Status::Local("cannot read " + path_ + ": " + Errno(errno));
      if (n == 0) return Changed();
      done += static_cast<std::size_t>(n);
    }
    return Status();
  }

  Status CheckUnchanged() override {
    struct stat now {};
    if (::fstat(fd_, &now) != 0) return Status::Local("cannot check " + path_ + ": " + Errno(errno));
    if (now.st_size != stamp_.st_size || now.st_mtim.tv_sec != stamp_.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != stamp_.st_mtim.tv_nsec) {
      return Changed();
    }
    // A file that yields more than its size said (as files under /proc do)
    // would be stored cut short.
    char extra = 0;
    ssize_t n;
    do {
      n = ::pread(fd_, &extra, 1, stamp_.st_size);
    } while (n < 0 && errno == EINTR);
    if (n != 0) return Changed();
    return Status();
  }

 private:
  Status Changed() const {
    return Status::Local(path_ + " changed while it was read; nothing was stored under its name");
  }

  int fd_;
  struct stat stamp_;
  std::string path_;
};

class MemorySource : public UploadSource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  Status ReadAt(std::uint64_t offset, std::size_t length, std::string* out) override {
    if (offset > bytes_.size() || length > bytes_.size() - offset) {
      return Status::Local("read beyond the end of the data");
    }
    out->assign(bytes_, offset, length);
    return Status();
  }

 private:
  std::string bytes_;
};

}  // namespace

std::unique_ptr<UploadSource> OpenUploadFile(const std::string& path, Status* status,
                                             bool follow_link) {
  // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY |
                                          (follow_link ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    const int err = errno;
    // Some kinds cannot be opened at all (a socket): say what it is.
    struct stat st {};
    const int found = follow_link ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    *status = Status::Local(found == 0 && !S_ISREG(st.st_mode)
                                ? path + " is " + KindOf(st.st_mode) + ", not a regular file"
                                : "cannot open " + path + ": " + Errno(err));
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *status = Status::Local("cannot open " + path + ": " + Errno(errno));
    ::close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    *status = Status::Local(path + " is " + KindOf(st.st_mode) + ", not a regular file");
    ::close(fd);
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  *status = Status();
  return std::make_unique<FileSource>(fd, st, path);
}

std::unique_ptr<UploadSource> MemoryUploadSource(std::string bytes) {
  return std::make_unique<MemorySource>(std::move(bytes));
}

}  // namespace vrixsdk

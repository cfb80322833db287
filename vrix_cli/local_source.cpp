#include "local_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vrixcli {
namespace {

std::string NotRegular(const std::string& path, mode_t mode) {
  if (S_ISDIR(mode)) return path + " is a directory";
  return path + " is " + KindOfFile(mode) + ", not a regular file";
}

}  // namespace

std::string KindOfFile(unsigned mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return "a regular file";
    case S_IFDIR: return "a directory";
    case S_IFLNK: return "a symbolic link";
    case S_IFIFO: return "a FIFO";
    case S_IFSOCK: return "a socket";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
  }
  return "of an unknown kind";
}

std::unique_ptr<LocalSource> LocalSource::Open(const std::string& path, std::string* error,
                                               bool follow_link) {
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    const int open_errno = errno;
    // A socket cannot be opened at all (ENXIO): say what it is.
    struct stat st;
    const int got = follow_link ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (got == 0 && !S_ISREG(st.st_mode)) {
      *error = S_ISLNK(st.st_mode) ? path + " is a symbolic link; not followed"
                                   : NotRegular(path, st.st_mode);
    } else {
      *error = "cannot open " + path + ": " + std::strerror(open_errno);
    }
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *error = "cannot stat " + path + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = NotRegular(path, st.st_mode);
    ::close(fd);
    return nullptr;
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<LocalSource>(new LocalSource(fd, path));
}

LocalSource::~LocalSource() { ::close(fd_); }

bool LocalSource::Stamp(FileStamp* stamp, std::string* error) const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    *error = "cannot stat " + path_ + ": " + std::strerror(errno);
    return false;
  }
  stamp->size = static_cast<std::uint64_t>(st.st_size);
  stamp->mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  char past;
  ssize_t n;
  do {
    n = ::pread(fd_, &past, 1, static_cast<off_t>(stamp->size));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    *error = "cannot read " + path_ + ": " + std::strerror(errno);
    return false;
  }
  if (n > 0) {
    *error = path_ + " changed while it was read: it holds more than the " +
             std::to_string(stamp->size) + " bytes its size says";
    return false;
  }
  return true;
}

bool LocalSource::ReadAt(std::uint64_t offset, std::size_t length, std::string* out,
                         std::string* error) const {
  out->resize(length);
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd_, &(*out)[done], length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read " + path_ + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) {
      *error = path_ + " became shorter while it was read";
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace vrixcli

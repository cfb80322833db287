#include "local_target.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

#include "companion_name.h"
#include "file_kind.h"
#include "stop_signals.h"

namespace vrixcli {
namespace {

constexpr char kTempSuffix[] = ".vrix-XXXXXX";
constexpr int kTempRandomChars = 6;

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

std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Why a download may not write to what `mode` is.
std::string Refusal(const std::string& path, mode_t mode, bool through_link) {
  return path + " is " + (through_link ? "a symbolic link to " : "") + KindOfFile(mode) +
         "; a download is written only to a regular file, a FIFO or a character device";
}

// A single name that stays in its folder: the remote walk refuses any
// other, and this keeps the handles' walk from ever leaving its root.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool IsStream(mode_t mode) { return S_ISFIFO(mode) || S_ISCHR(mode); }

// Letters for the random part of temporary names.
char RandomLetter() {
  static const char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}() ^
                                   static_cast<std::uint64_t>(::getpid()) << 32};
  return kLetters[rng() % (sizeof kLetters - 1)];
}

}  // namespace

std::unique_ptr<LocalTarget> LocalTarget::ForPath(const std::string& path, std::string* error) {
  std::unique_ptr<LocalTarget> t(new LocalTarget);
  t->shown_ = path;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      *error = "cannot stat " + path + ": " + std::strerror(errno);
      return nullptr;
    }
    t->folder_ = FolderOf(path);
    t->name_ = NameOf(path);
    return t;
  }
  std::string file = path;
  const bool link = S_ISLNK(st.st_mode);
  if (link) {
    if (::stat(path.c_str(), &st) != 0) {
      *error = errno == ENOENT
                   ? path + " is a symbolic link to nothing; a download is not written through it"
                   : "cannot follow " + path + ": " + std::strerror(errno);
      return nullptr;
    }
    if (S_ISREG(st.st_mode)) {
      // The file the link names, wherever the chain of links ends.
      char* real = ::realpath(path.c_str(), nullptr);
      if (real == nullptr) {
        *error = "cannot follow " + path + ": " + std::strerror(errno);
        return nullptr;
      }
      file = real;
      std::free(real);
    }
  }
  if (S_ISREG(st.st_mode)) {
    t->folder_ = FolderOf(file);
    t->name_ = NameOf(file);
    return t;
  }
  if (IsStream(st.st_mode)) {
    t->stream_ = true;
    t->stream_type_ = st.st_mode & S_IFMT;
    return t;
  }
  *error = Refusal(path, st.st_mode, link);
  return nullptr;
}

std::unique_ptr<LocalTarget> LocalTarget::InFolder(int folder_fd, const std::string& name,
                                                   const std::string& shown, std::string* error) {
  std::unique_ptr<LocalTarget> t(new LocalTarget);
  t->folder_fd_ = folder_fd;
  t->shown_ = shown;
  t->folder_ = FolderOf(shown);
  t->name_ = name;
  if (!IsPlainName(name)) {
    *error = shown + ": [" + name + "] is not a plain name; not written";
    return nullptr;
  }
  struct stat st;
  if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    *error = shown + " is " + KindOfFile(st.st_mode) + "; not replaced";
    return nullptr;
  }
  return t;
}

LocalTarget::~LocalTarget() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty() && !finished_) ::unlinkat(folder_fd_, temp_.c_str(), 0);
  if (folder_fd_ >= 0) ::close(folder_fd_);
}

std::string LocalTarget::WritePath() const {
  return stream_ || temp_.empty() ? shown_ : Join(folder_, temp_);
}

bool LocalTarget::Open(std::string* error) {
  if (stream_) {
    // Without blocking first, so nothing but a FIFO's missing reader is
    // waited for (a terminal line, say, is not).
    int fd = ::open(shown_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // A FIFO without a reader is waited on in short slices rather than in
    // a blocking open, which a stop signal would not end (the handler
    // restarts it).
    while (fd < 0 && errno == ENXIO && stream_type_ == S_IFIFO) {
      if (CaughtStopSignal() != 0) {
        *error = "stopped while waiting for a reader of " + shown_;
        return false;
      }
      ::poll(nullptr, 0, 100);
      fd = ::open(shown_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
    if (fd < 0) {
      *error = "cannot open " + shown_ + ": " + std::strerror(errno);
      return false;
    }
    fd_ = fd;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      *error = "cannot stat " + shown_ + ": " + std::strerror(errno);
      return false;
    }
    if (!IsStream(st.st_mode)) {
      *error = shown_ + " changed while it was opened; it is now " + KindOfFile(st.st_mode);
      return false;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
      *error = "cannot open " + shown_ + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  if (folder_fd_ < 0) {
    folder_fd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd_ < 0) {
      *error = "cannot create a temporary file in " + folder_ + ": " + std::strerror(errno);
      return false;
    }
  }
  std::string temp = CompanionName(name_, kTempSuffix);
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (std::size_t i = temp.size() - kTempRandomChars; i < temp.size(); ++i) {
      temp[i] = RandomLetter();
    }
    fd_ = ::openat(folder_fd_, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   0600);
    if (fd_ >= 0) {
      temp_ = temp;
      return true;
    }
    if (errno != EEXIST) break;
  }
  *error = "cannot create a temporary file in " + folder_ + ": " + std::strerror(errno);
  return false;
}

bool LocalTarget::Rewind(std::uint64_t written, std::string* error) {
  if (stream_) {
    if (written == 0) return true;
    *error = std::to_string(written) + " bytes already went to " + shown_ +
             ", which cannot take them back; not tried again";
    return false;
  }
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
    *error = std::string("cannot rewind the temporary file: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool LocalTarget::SetModifiedTime(std::int64_t seconds, std::string* error) {
  if (stream_) return true;
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  if (::futimens(fd_, times) != 0) {
    *error = "cannot set the modification time of " + WritePath() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool LocalTarget::Finish(std::string* error) {
  if (stream_) {
    finished_ = true;
    return true;
  }
  // Files get the usual mode of new files (the temporary file was 0600).
  mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd_, 0666 & ~mask) != 0 || ::fsync(fd_) != 0) {
    *error = "cannot finish " + WritePath() + ": " + std::strerror(errno);
    return false;
  }
  // What took the name meanwhile is not replaced unless it is a file.
  struct stat st;
  if (::fstatat(folder_fd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISREG(st.st_mode)) {
    *error = Join(folder_, name_) + " is now " + KindOfFile(st.st_mode) + "; not replaced";
    return false;
  }
  if (::renameat(folder_fd_, temp_.c_str(), folder_fd_, name_.c_str()) != 0) {
    *error = "cannot rename " + WritePath() + " to " + Join(folder_, name_) + ": " +
             std::strerror(errno);
    return false;
  }
  finished_ = true;
  return true;
}

int OpenFolderBelow(int root_fd, const std::string& root_shown, const std::string& relative,
                    std::string* error) {
  int fd = ::fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    *error = "cannot open " + root_shown + ": " + std::strerror(errno);
    return -1;
  }
  std::string shown = root_shown;
  std::size_t start = 0;
  while (start < relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string name = relative.substr(start, end - start);
    start = end + 1;
    shown = Join(shown, name);
    if (!IsPlainName(name)) {
      *error = shown + ": [" + relative + "] does not stay below " + root_shown + "; not followed";
      ::close(fd);
      return -1;
    }
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int next = ::openat(fd, name.c_str(), flags);
    if (next < 0 && errno == ENOENT) {
      if (::mkdirat(fd, name.c_str(), 0777) != 0 && errno != EEXIST) {
        *error = "cannot make the folder " + shown + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
      }
      next = ::openat(fd, name.c_str(), flags);
    }
    if (next < 0) {
      const int open_errno = errno;
      struct stat st;
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
        *error = S_ISLNK(st.st_mode) ? shown + " is a symbolic link; not followed"
                                     : shown + " is not a folder (it is " +
                                           KindOfFile(st.st_mode) + ")";
      } else {
        *error = "cannot open the folder " + shown + ": " + std::strerror(open_errno);
      }
      ::close(fd);
      return -1;
    }
    ::close(fd);
    fd = next;
  }
  return fd;
}

}  // namespace vrixcli

/*
 * Replaces a file without ever leaving a half-written one: Open creates a hidden temporary in the
 * target's folder, Write and Restart fill it, and Commit flushes, closes and renames it over the
 * target, then flushes the folder. The object holds the descriptor fd_, the temporary's name temp_
 * and the target path_. Open must come before the others. Any failure in Open or Commit, and the
 * destructor, go through Drop, which closes the descriptor and deletes the temporary.
 */
#include "vrixsdk/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vrixsdk {

namespace {

std::string Cause(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// Flushes the folder that holds `path`, so a rename in it lasts.
void FlushFolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // For "a/b" this gives "a", for "/x" it gives "/", and for "x" it gives ".".
  const std::string folder =
      slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

AtomicFile::~AtomicFile() { Drop(); }

void AtomicFile::Drop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Commit clears temp_ after a successful rename, so this never deletes the committed file.
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

bool AtomicFile::Open(const std::string& path, unsigned mode, std::string* why) {
  Drop();
  path_ = path;
  const std::size_t slash = path.rfind('/');
  // The folder keeps its slash, so "dir/f" gives the pattern "dir/.f.vrix-XXXXXX", and a bare "f"
  // gives ".f.vrix-XXXXXX" in the current folder.
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) {
    *why = "\"" + path + "\" names a folder, not a file";
    return false;
  }
  // Hidden, and short enough beside any name: the name's first bytes only.
  const std::string pattern = folder + "." + name.substr(0, 64) + ".vrix-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // mkostemp creates with O_EXCL: a name already there is never opened.
  fd_ = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd_ < 0) {
    *why = Cause("cannot create a temporary file beside " + path, errno);
    return false;
  }
  temp_.assign(buf.data());
  // Only the permission bits of mode are applied, explicitly, because mkostemp creates the file
  // with mode 0600.
  if (::fchmod(fd_, static_cast<mode_t>(mode & 07777)) != 0) {
    *why = Cause("cannot set the mode of " + temp_, errno);
    Drop();
    return false;
  }
  return true;
}

bool AtomicFile::Write(std::string_view bytes, std::string* why) {
  if (fd_ < 0) {
    *why = "cannot write " + path_ + ": it is not open";
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 would loop forever, so it is reported as ENOSPC.
    if (n <= 0) {
      *why = Cause("cannot write " + temp_, n < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool AtomicFile::Restart(std::string* why) {
  // Empties and rewinds the same temporary, so the content can be written again from scratch.
  if (fd_ < 0 || ::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
    *why = Cause("cannot start " + temp_ + " again", fd_ < 0 ? EBADF : errno);
    return false;
  }
  return true;
}

bool AtomicFile::Commit(std::string* why, const std::function<bool(std::string* why)>& before_rename) {
  if (fd_ < 0) {
    *why = "cannot write " + path_ + ": it is not open";
    return false;
  }
  if (::fsync(fd_) != 0) {
    *why = Cause("cannot flush " + temp_, errno);
    Drop();
    return false;
  }
  const int closed = ::close(fd_);
  // fd_ is reset before checking the result, so Drop does not close the descriptor a second time.
  fd_ = -1;
  if (closed != 0) {
    *why = Cause("cannot close " + temp_, errno);
    Drop();
    return false;
  }
  // The hook sees the temporary already flushed and closed but not yet renamed, and it fills why
  // itself when it fails.
  if (before_rename && !before_rename(why)) {
    Drop();
    return false;
  }
  if (::rename(temp_.c_str(), path_.c_str()) != 0) {
    *why = Cause("cannot rename " + temp_ + " to " + path_, errno);
    Drop();
    return false;
  }
  temp_.clear();
  FlushFolder(path_);
  return true;
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, unsigned mode,
                         std::string* why,
                         const std::function<bool(std::string* why)>& before_rename) {
  AtomicFile file;
  return file.Open(path, mode, why) && file.Write(bytes, why) && file.Commit(why, before_rename);
}

}  // namespace vrixsdk

#include "local_side.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "content_digest.h"
#include "file_kind.h"
#include "local_target.h"
#include "transfer_steps.h"

namespace vrixcli {

bool ParseLinkMode(const std::string& text, LinkMode* mode) {
  if (text == "skip") {
    *mode = LinkMode::kSkip;
  } else if (text == "follow") {
    *mode = LinkMode::kFollow;
  } else {
    return false;
  }
  return true;
}

LocalSide::~LocalSide() {
  if (root_fd_ >= 0) ::close(root_fd_);
}

bool LocalSide::Open(bool make, bool* exists, std::string* error) {
  *exists = true;
  struct stat st;
  if (::stat(root_.c_str(), &st) != 0 && errno == ENOENT) {
    if (!make) {
      *exists = false;
      return true;
    }
    std::error_code ec;
    std::filesystem::create_directories(root_, ec);
    if (ec) {
      *error = "cannot make the folder: " + ec.message();
      return false;
    }
  }
  root_fd_ = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd_ < 0) {
    *error = std::string("cannot open the folder: ") + std::strerror(errno);
    return false;
  }
  return true;
}

std::string LocalSide::Shown(const std::string& rel) const { return JoinLocal(root_, rel); }

int LocalSide::OpenFolder(const std::string& rel, bool follow, std::string* error) const {
  // A handle of its own: a dup would share the root's read offset, and a
  // folder read a second time would read as empty.
  int fd = ::openat(root_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::string("cannot open the folder: ") + std::strerror(errno);
    return -1;
  }
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  std::size_t start = 0;
  while (!rel.empty() && start <= rel.size()) {
    std::size_t slash = rel.find('/', start);
    if (slash == std::string::npos) slash = rel.size();
    const std::string name = rel.substr(start, slash - start);
    const int next = ::openat(fd, name.c_str(), flags);
    const int open_errno = errno;
    ::close(fd);
    if (next < 0) {
      *error = std::string("cannot open the folder: ") + std::strerror(open_errno);
      return -1;
    }
    fd = next;
    start = slash + 1;
  }
  return fd;
}

int LocalSide::OpenFile(const std::string& rel, std::string* error) const {
  const std::size_t slash = rel.rfind('/');
  const int folder = OpenFolder(slash == std::string::npos ? "" : rel.substr(0, slash), error);
  if (folder < 0) return -1;
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK |
                    (links_ == LinkMode::kFollow ? 0 : O_NOFOLLOW);
  const int fd = ::openat(folder, rel.substr(slash + 1).c_str(), flags);
  const int open_errno = errno;
  ::close(folder);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *error = fd < 0 ? std::string("cannot open it: ") + std::strerror(open_errno)
                    : "is no longer a regular file";
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

bool LocalSide::List(const std::string& rel, std::vector<SideEntry>* entries,
                     std::string* error) {
  entries->clear();
  const int fd = OpenFolder(rel, error);
  if (fd < 0) return false;
  if (links_ == LinkMode::kFollow) {
    struct stat self;
    if (::fstat(fd, &self) == 0) {
      std::lock_guard<std::mutex> hold(seen_mu_);
      if (!seen_.insert({self.st_dev, self.st_ino}).second) {
        ::close(fd);
        *error = "is a folder met before through a symbolic link; not listed again";
        return false;
      }
    }
  }
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    *error = std::string("cannot read the folder: ") + std::strerror(errno);
    ::close(fd);
    return false;
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) {
        // A folder read in part is not a listing: what it lacks could be
        // taken for missing.
        *error = std::string("cannot read the folder: ") + std::strerror(errno);
        ::closedir(dir);
        return false;
      }
      break;
    }
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  const int at = ::dirfd(dir);
  for (const std::string& name : names) {
    SideEntry entry;
    entry.name = name;
    struct stat st;
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      entry.kind = EntryKind::kOther;
      entry.what = std::string("cannot stat: ") + std::strerror(errno);
      entries->push_back(std::move(entry));
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      if (links_ == LinkMode::kFollow && ::fstatat(at, name.c_str(), &st, 0) == 0) {
        entry.via_link = true;
      } else {
        // Skipped when links are skipped; a link asked to be followed that
        // leads nowhere is a failure.
        entry.kind = links_ == LinkMode::kFollow ? EntryKind::kOther : EntryKind::kLink;
        entry.what = links_ == LinkMode::kFollow ? "is a symbolic link to nothing"
                                                 : "symbolic link";
        entries->push_back(std::move(entry));
        continue;
      }
    }
    if (S_ISREG(st.st_mode)) {
      entry.kind = EntryKind::kFile;
      entry.size = static_cast<std::int64_t>(st.st_size);
      entry.mtime_known = true;
      entry.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    } else if (S_ISDIR(st.st_mode)) {
      entry.kind = EntryKind::kFolder;
    } else {
      entry.kind = EntryKind::kOther;
      entry.what = "is " + KindOfFile(st.st_mode) + ", not a regular file or folder";
    }
    entries->push_back(std::move(entry));
  }
  ::closedir(dir);
  return true;
}

bool LocalSide::LookUpTime(const std::string&, SideEntry*, std::string*) {
  return true;  // the listing gave it
}

bool LocalSide::LookUpDigest(const std::string& rel, SideEntry* entry, std::string* error) {
  const int fd = OpenFile(rel, error);
  if (fd < 0) return false;
  const bool read = DescriptorSha1(fd, Shown(rel), &entry->sha1, error);
  ::close(fd);
  entry->sha1_looked = read;
  return read;
}

bool LocalSide::MakeFolder(const std::string& rel, std::string* error) {
  const int fd = OpenFolderBelow(root_fd_, root_, rel, error);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool LocalSide::RemoveFile(const std::string& rel, std::string* error) {
  const std::size_t slash = rel.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : rel.substr(0, slash);
  std::string why;
  const int fd = OpenFolder(folder, false, &why);
  if (fd < 0) {
    *error = Shown(folder) + ": " + why;
    return false;
  }
  const std::string name = rel.substr(slash + 1);
  // Only a regular file goes; unlinkat never follows the last name.
  struct stat st;
  bool ok = false;
  if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    *error = std::string("cannot stat it: ") + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *error = "is no longer a regular file; not removed";
  } else if (::unlinkat(fd, name.c_str(), 0) != 0) {
    *error = std::string("cannot remove it: ") + std::strerror(errno);
  } else {
    ok = true;
  }
  ::close(fd);
  return ok;
}

}  // namespace vrixcli

#include "local_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "file_kind.h"

namespace vrixcli {
namespace {

// Lists the folder open as `fd` (which it closes), `rel` below the root,
// and everything below it.
void WalkFolder(int fd, const std::string& rel, LocalTree* tree) {
  auto fail = [tree](const std::string& path, const std::string& cause) {
    tree->failures.push_back({path, cause});
  };
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    fail(rel, std::string("cannot read the folder: ") + std::strerror(errno));
    ::close(fd);
    return;
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      // The names read so far are still walked; the folder is named.
      if (errno != 0) fail(rel, std::string("cannot read the folder: ") + std::strerror(errno));
      break;
    }
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  const int at = ::dirfd(dir);
  for (const std::string& name : names) {
    const std::string child = rel.empty() ? name : rel + "/" + name;
    struct stat st;
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      fail(child, std::string("cannot stat: ") + std::strerror(errno));
    } else if (S_ISREG(st.st_mode)) {
      tree->files.push_back(child);
      tree->facts.push_back({static_cast<std::uint64_t>(st.st_size),
                             static_cast<std::int64_t>(st.st_mtim.tv_sec)});
    } else if (S_ISDIR(st.st_mode)) {
      const int sub = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        fail(child, std::string("cannot open the folder: ") + std::strerror(errno));
        continue;
      }
      tree->dirs.push_back(child);
      WalkFolder(sub, child, tree);
    } else if (S_ISLNK(st.st_mode)) {
      fail(child, "is a symbolic link; not followed");
    } else {
      fail(child, "is " + KindOfFile(st.st_mode) + ", not a regular file or folder");
    }
  }
  ::closedir(dir);
}

}  // namespace

bool ListLocalTree(const std::string& root, LocalTree* tree, std::string* error) {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open the folder: " + std::string(std::strerror(errno));
    return false;
  }
  WalkFolder(fd, "", tree);
  return true;
}

}  // namespace vrixcli

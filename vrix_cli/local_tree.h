// The tree below a local folder as put -r sends it. The walk goes from
// folder handle to folder handle (openat, O_NOFOLLOW), never through a
// symbolic link, each folder's names in byte order. An entry that cannot
// be sent (a folder that cannot be opened or read to its end, a symbolic
// link, a FIFO, a socket, a device) is listed with its cause, and the walk
// goes on: one bad entry never hides the rest of the tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vrixcli {

struct LocalTree {
  struct Failure {
    std::string path;  // relative to the root
    std::string cause;
  };
  // Paths relative to the root, "a" and "a/b"; each folder comes before
  // everything below it.
  std::vector<std::string> dirs;
  std::vector<std::string> files;  // regular files
  // Size and modification time (whole seconds) of files[i], as listed.
  struct Facts {
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
  };
  std::vector<Facts> facts;
  std::vector<Failure> failures;
};

// False with *error when `root` itself cannot be opened as a folder.
bool ListLocalTree(const std::string& root, LocalTree* tree, std::string* error);

}  // namespace vrixcli

// A local folder as one side of a tree copy. Folders are reached from the
// root's handle one name at a time (openat), never through a symbolic link
// unless links are followed; an entry that is neither a regular file nor a
// folder is listed as what it is, so the march can name it and leave it
// alone.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "tree_side.h"

namespace vrixcli {

// What a tree copy does with a symbolic link of a local source: skip it
// (counted in the summary; the default), or follow it to the file or
// folder it names.
enum class LinkMode { kSkip, kFollow };
// "skip" or "follow"; false for anything else.
bool ParseLinkMode(const std::string& text, LinkMode* mode);

class LocalSide : public TreeSide {
 public:
  LocalSide(std::string root, LinkMode links) : root_(std::move(root)), links_(links) {}
  ~LocalSide() override;
  LocalSide(const LocalSide&) = delete;
  LocalSide& operator=(const LocalSide&) = delete;

  // Opens the root. A missing root is made when `make`, otherwise *exists
  // is false and the side holds nothing. False with *error when the root is
  // there but cannot be opened as a folder, or cannot be made.
  bool Open(bool make, bool* exists, std::string* error);
  int root_fd() const { return root_fd_; }
  const std::string& root() const { return root_; }
  LinkMode links() const { return links_; }

  // The regular file `rel` opened for reading (its last name not followed
  // unless links are), -1 with *error.
  int OpenFile(const std::string& rel, std::string* error) const;

  bool remote() const override { return false; }
  std::string Shown(const std::string& rel) const override;
  bool List(const std::string& rel, std::vector<SideEntry>* entries, std::string* error) override;
  bool LookUpTime(const std::string& rel, SideEntry* entry, std::string* error) override;
  // Reads the file to its end (opened as OpenFile does).
  bool LookUpDigest(const std::string& rel, SideEntry* entry, std::string* error) override;
  // Making and removing never go through a symbolic link, whatever the
  // links mode says: it is about reading a source, and a link planted in a
  // destination (or put in a folder's place after it was listed) leads
  // out of it.
  bool MakeFolder(const std::string& rel, std::string* error) override;
  bool RemoveFile(const std::string& rel, std::string* error) override;

 private:
  // The folder `rel` opened for reading, -1 with *error; links on the way
  // are followed only when `follow`.
  int OpenFolder(const std::string& rel, bool follow, std::string* error) const;
  int OpenFolder(const std::string& rel, std::string* error) const {
    return OpenFolder(rel, links_ == LinkMode::kFollow, error);
  }

  std::string root_;
  LinkMode links_;
  int root_fd_ = -1;
  // Folders listed so far when links are followed, so a link that leads
  // back up the tree ends there instead of going round for ever.
  std::mutex seen_mu_;
  std::set<std::pair<dev_t, ino_t>> seen_;
};

}  // namespace vrixcli

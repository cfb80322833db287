// One side of a tree copy: a local folder or a remote directory, seen
// through the few operations the march and its actions need. Every path is
// relative to the side's root ("" is the root, "a/b" below it), "/"-
// separated, made of names the side itself listed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vrixcli {

enum class EntryKind {
  kFile,
  kFolder,
  kLink,   // a symbolic link that is not followed
  kOther,  // a FIFO, socket or device: never copied, never replaced
};

struct SideEntry {
  std::string name;
  EntryKind kind = EntryKind::kFile;
  std::int64_t size = -1;  // files; -1 when the listing gives none
  // Whole seconds since the epoch, when the listing carries it; a remote
  // file's time is looked up on demand (LookUpTime).
  bool mtime_known = false;
  std::int64_t mtime = 0;
  bool via_link = false;   // reached through a symbolic link that was followed
  std::string what;        // kOther and kLink: what it is, for messages
  // Files: the SHA-1 of the bytes, 40 lowercase hex digits, once looked up
  // (LookUpDigest); "" when the side keeps none.
  bool sha1_looked = false;
  std::string sha1;
};

class TreeSide {
 public:
  virtual ~TreeSide() = default;
  virtual bool remote() const = 0;
  // `rel` as messages show it: the local path, or the remote path.
  virtual std::string Shown(const std::string& rel) const = 0;
  // The entries of the folder `rel`, in byte order of their names, each
  // name once. False with *error when the folder cannot be listed to its
  // end; nothing listed then counts.
  virtual bool List(const std::string& rel, std::vector<SideEntry>* entries,
                    std::string* error) = 0;
  // Fills entry->mtime (and mtime_known) for the file `rel` when its
  // listing left it out; false with *error when the look-up failed.
  virtual bool LookUpTime(const std::string& rel, SideEntry* entry, std::string* error) = 0;
  // Fills entry->sha1 (and sha1_looked) for the file `rel`: a local file's
  // is computed from its bytes, a remote file's is the one stored beside
  // it ("" when it has none). False with *error when the look-up failed. A
  // side that keeps no digests leaves sha1 empty.
  virtual bool LookUpDigest(const std::string& rel, SideEntry* entry, std::string* error) {
    (void)rel;
    (void)error;
    entry->sha1_looked = true;
    entry->sha1.clear();
    return true;
  }
  // Makes the folder `rel` (its parent exists); one that is there is fine.
  virtual bool MakeFolder(const std::string& rel, std::string* error) = 0;
  // Removes the regular file `rel`, and nothing else.
  virtual bool RemoveFile(const std::string& rel, std::string* error) = 0;
};

// "a" + "b" -> "a/b"; "" + "b" -> "b".
inline std::string JoinRelative(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

}  // namespace vrixcli

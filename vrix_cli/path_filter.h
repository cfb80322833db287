// Which files of a tree a command takes: --include/--exclude patterns (and
// the files that hold them), --files-from and --shard I/N, all judged on a
// file's path below the start of the command ("a/b/f.txt", "/"-separated,
// no leading "/").
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace vrixcli {

// Shell-style matching of a whole relative path, as fnmatch(3) with
// FNM_PATHNAME: "*" and "?" never match "/", "[...]" is a class of one
// byte other than "/" ("!" or "^" negates; ranges and [:name:] classes),
// "\" takes the next character literally. On top of that "**" matches any
// run of characters, "/" included, and "**/" also matches nothing, so
// "**/*.txt" takes "a.txt" and "a/b/c.txt". Time is bounded by the product
// of the two lengths.
class Glob {
 public:
  explicit Glob(const std::string& pattern);
  bool Matches(const std::string& path) const;
  // How the glob meets the paths below the folder `dir` ("a/b", not empty):
  // it matches none of them, maybe some, or surely every one. "Some" is
  // also the answer when it cannot tell, so kNone and kAll are certain.
  enum class Below { kNone, kSome, kAll };
  Below MatchesBelow(const std::string& dir) const;

 private:
  struct Compiled;
  std::shared_ptr<const Compiled> compiled_;  // shared by copies, never changed
};

// A Glob compiled for one path only.
bool GlobMatch(const std::string& pattern, const std::string& path);

// --include and --exclude in the order given, read as rsync and rclone read
// them: a pattern without "/" matches a file's name at any depth; one with
// "/" matches the end of the path, whole names only ("b/*.txt" takes
// "b/x.txt" and "a/b/x.txt"); a leading "/" anchors it at the start; a
// trailing "/" makes it a folder's pattern, standing for everything below
// every folder it matches ("cache/" leaves out every folder named cache).
// The first pattern that matches decides; a path no pattern matches is
// taken when no --include was given, and left out otherwise. Each pattern
// is compiled once, when it is added.
class PathFilter {
 public:
  void Include(const std::string& pattern) { Add(true, pattern); }
  void Exclude(const std::string& pattern) { Add(false, pattern); }
  bool empty() const { return rules_.empty(); }
  bool Takes(const std::string& relative) const;
  // False only when no file below the folder `relative_dir` ("a/b") can be
  // taken, whatever its name: a walk need not list the folder.
  bool EntersDir(const std::string& relative_dir) const;
  // "--include P --exclude Q" as given.
  std::string Describe() const;

 private:
  struct Rule {
    bool include;
    std::string pattern;  // as given
    Glob glob;            // on the whole relative path
  };
  void Add(bool include, const std::string& pattern);
  std::vector<Rule> rules_;
  bool any_include_ = false;
};

// --files-from: the one list of files a command takes, relative paths.
class FileList {
 public:
  // Adds a path as a list holds it: "/" at its start is dropped. False with
  // *error for one that names no file ("", "a//b", ".", "..", "a/").
  bool Add(const std::string& path, std::string* error);
  bool empty() const { return files_.empty() && !used_; }
  void MarkUsed() { used_ = true; }  // an empty list takes nothing
  bool Takes(const std::string& relative) const;
  bool EntersDir(const std::string& relative_dir) const;
  // A digest of the paths, the same for the same set in any order.
  std::uint64_t Digest() const { return digest_; }

 private:
  std::unordered_set<std::string> files_;
  std::unordered_set<std::string> dirs_;  // every folder on the way to a file
  std::uint64_t digest_ = 0;
  bool used_ = false;
};

// --shard I/N: the file whose relative path's FNV-1a 64-bit hash is I
// modulo N. Every N processes with I from 0 to N-1 together take each file
// exactly once, whatever machine runs them.
struct Shard {
  std::uint64_t index = 0;
  std::uint64_t count = 1;  // 1: every file
  bool Takes(const std::string& relative) const;
};
// "I/N" with 0 <= I < N, both decimal; false with *error otherwise.
bool ParseShard(const std::string& text, Shard* shard, std::string* error);

// What a command takes: the list, the filter, then the shard.
struct Selection {
  PathFilter filter;
  FileList files;  // empty: no --files-from
  Shard shard;
  bool TakesAll() const { return filter.empty() && files.empty() && shard.count == 1; }
  bool Takes(const std::string& relative) const {
    return (files.empty() || files.Takes(relative)) && filter.Takes(relative) &&
           shard.Takes(relative);
  }
  // False when no file below the folder `relative_dir` ("a/b", no leading
  // or trailing "/") can be taken: a walk does not list it. Never false for
  // a folder that holds a file Takes would take.
  bool EntersDir(const std::string& relative_dir) const {
    return (files.empty() || files.EntersDir(relative_dir)) && filter.EntersDir(relative_dir);
  }
  // The selection as words for a saved walk, so one resumed with another
  // selection is refused; empty when it takes every file.
  std::string Describe() const;
};

}  // namespace vrixcli

// Which files of a tree a command takes: --include/--exclude patterns and
// --shard I/N, both judged on a file's path below the start of the command
// ("a/b/f.txt", "/"-separated, no leading "/").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vrixcli {

// Shell-style matching of a whole relative path, as fnmatch(3) with
// FNM_PATHNAME: "*" and "?" never match "/", "[...]" is a class of one
// byte other than "/" ("!" or "^" negates; ranges and [:name:] classes),
// "\" takes the next character literally. On top of that "**" matches any
// run of characters, "/" included, and "**/" also matches nothing, so
// "**/*.txt" takes "a.txt" and "a/b/c.txt". Time is bounded by the product
// of the two lengths.
bool GlobMatch(const std::string& pattern, const std::string& path);

// --include and --exclude in the order given: the first pattern that
// matches decides; a path no pattern matches is taken when no --include
// was given, and left out otherwise.
class PathFilter {
 public:
  void Include(std::string pattern) { rules_.push_back({true, std::move(pattern)}); }
  void Exclude(std::string pattern) { rules_.push_back({false, std::move(pattern)}); }
  bool empty() const { return rules_.empty(); }
  bool Takes(const std::string& relative) const;
  // "--include P --exclude Q" as given.
  std::string Describe() const;

 private:
  struct Rule {
    bool include;
    std::string pattern;
  };
  std::vector<Rule> rules_;
  bool any_include() const;
};

// --shard I/N: the file whose relative path's FNV-1a 64-bit hash is I
// modulo N. Every N processes with I from 0 to N-1 together take each file
// exactly once, whatever machine runs them.
struct Shard {
  std::uint64_t index = 0;
  std::uint64_t count = 1;  // 1: every file
  bool Takes(const std::string& relative) const;
};
std::uint64_t Fnv1a64(const std::string& bytes);
// "I/N" with 0 <= I < N, both decimal; false with *error otherwise.
bool ParseShard(const std::string& text, Shard* shard, std::string* error);

// What a command takes: the filter, then the shard.
struct Selection {
  PathFilter filter;
  Shard shard;
  bool TakesAll() const { return filter.empty() && shard.count == 1; }
  bool Takes(const std::string& relative) const {
    return filter.Takes(relative) && shard.Takes(relative);
  }
  // The selection as words for a saved walk, so one resumed with another
  // selection is refused; empty when it takes every file.
  std::string Describe() const;
};

}  // namespace vrixcli

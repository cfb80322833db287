// Input: a pattern, a line feed, a path. The matcher must agree with
// fnmatch(3) (FNM_PATHNAME) on patterns without "**", "[" or "\", match
// any path written out with every byte escaped, and only widen when a
// "*" becomes "**". What it says of the paths below a folder must hold for
// the path, and a filter with the pattern, as an include or an exclude,
// never passes by a folder on the way to a file it takes.
#include <fnmatch.h>

#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "path_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\n');
  const std::string pattern = input.substr(0, cut);
  const std::string path = cut == std::string::npos ? "" : input.substr(cut + 1);
  // Large inputs add nothing but time (matching costs their product).
  if (pattern.size() > 512 || path.size() > 1024) return 0;

  const bool matched = vrixcli::GlobMatch(pattern, path);
  const bool plain = pattern.find("**") == std::string::npos &&
                     pattern.find_first_of(std::string("[\\\0", 3)) == std::string::npos &&
                     path.find('\0') == std::string::npos;
  if (plain) FUZZ_CHECK(matched == (::fnmatch(pattern.c_str(), path.c_str(), FNM_PATHNAME) == 0));

  std::string escaped;
  for (const char c : path) escaped += std::string("\\") + c;
  FUZZ_CHECK(vrixcli::GlobMatch(escaped, path));
  FUZZ_CHECK(vrixcli::GlobMatch("**", path));

  if (matched && pattern.find_first_of("[\\") == std::string::npos) {
    std::string wider;
    for (const char c : pattern) wider += c == '*' ? "**" : std::string(1, c);
    FUZZ_CHECK(vrixcli::GlobMatch(wider, path));
  }
  // The path's folders: what the glob says of everything below each holds
  // for the path too.
  const vrixcli::Glob glob(pattern);
  FUZZ_CHECK(glob.Matches(path) == matched);
  vrixcli::PathFilter excludes, includes;
  excludes.Exclude(pattern);
  includes.Include(pattern);
  for (std::size_t slash = path.find('/'); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string dir = path.substr(0, slash);
    if (dir.empty()) continue;
    const vrixcli::Glob::Below below = glob.MatchesBelow(dir);
    // kNone speaks of every path below the folder but the folder itself;
    // kAll of those whose names are not empty, as a file's are.
    const bool below_dir = path.back() != '/';
    const bool names = below_dir && path.find("//") == std::string::npos;
    if (below == vrixcli::Glob::Below::kNone && below_dir) FUZZ_CHECK(!matched);
    if (below == vrixcli::Glob::Below::kAll && names) FUZZ_CHECK(matched);
    if (names && !excludes.EntersDir(dir)) FUZZ_CHECK(!excludes.Takes(path));
    if (names && !includes.EntersDir(dir)) FUZZ_CHECK(!includes.Takes(path));
  }
  return 0;
}

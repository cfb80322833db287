/*
 * Describes and serves generated buckets. Parse turns a comma-separated text such as
 * "fanout=3,depth=2,files=5" into a SyntheticShape, refusing shapes whose counts, computed with
 * saturating arithmetic, exceed kMaxEntries. SyntheticTree clamps the shape and fixes one name
 * width per kind, then derives every name from its index: Resolve parses path components back into
 * levels, and List finds a page's first index by binary search over names it regenerates.
 */
#include "emu_synthetic.h"

#include <algorithm>
#include <limits>

namespace vrixemu {
namespace {

constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();
// Shapes that would describe more entries than this are refused by Parse.
constexpr std::uint64_t kMaxEntries = 1000000000000000ULL;

// Any product or sum past the 64-bit range becomes kSaturated instead of wrapping, so huge shapes
// still compare above kMaxEntries.
std::uint64_t SatMul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > kSaturated / a) return kSaturated;
  return a * b;
}
std::uint64_t SatAdd(std::uint64_t a, std::uint64_t b) {
  return b > kSaturated - a ? kSaturated : a + b;
}

// Number of directories at `level` (the root is level 0).
std::uint64_t DirsAtLevel(const SyntheticShape& s, int level) {
  std::uint64_t n = 1;
  // Computes fanout^level, stopping early once saturated or zero; fanout 10 at level 3 gives 1000.
  for (int i = 0; i < level && n != kSaturated && n != 0; ++i) {
    n = SatMul(n, static_cast<std::uint64_t>(std::max(0, s.fanout)));
  }
  return n;
}

bool ParseInt(const std::string& text, int* out) {
  // At most nine digits keeps v within int, since 999999999 fits.
  if (text.empty() || text.size() > 9) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

}  // namespace

std::optional<SyntheticShape> SyntheticShape::Parse(const std::string& text) {
  if (text.empty()) return std::nullopt;
  SyntheticShape shape;
  std::size_t start = 0;
  // With <= a text ending in ',' still yields a final empty item, which has no '=' and so fails
  // the parse.
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    start = end + 1;
    std::size_t eq = item.find('=');
    std::string key = item.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
    // A bare "leaves" means leaves=1; every other key needs an '=' and digits.
    if (key == "leaves" && (eq == std::string::npos || value == "1")) {
      shape.files_at_leaves_only = true;
      continue;
    }
    if (key == "leaves" && value == "0") {
      shape.files_at_leaves_only = false;
      continue;
    }
    int v = 0;
    if (eq == std::string::npos || !ParseInt(value, &v)) return std::nullopt;
    if (key == "fanout") {
      shape.fanout = v;
    } else if (key == "depth") {
      shape.depth = v;
    } else if (key == "files") {
      shape.files = v;
    } else if (key == "name") {
      if (v < 1 || v > 200) return std::nullopt;
      shape.name_len = v;
    } else {
      return std::nullopt;
    }
  }
  if (shape.DirCount() > kMaxEntries || shape.FileCount() > kMaxEntries) {
    return std::nullopt;
  }
  return shape;
}

// Counts directories below the root: fanout 2, depth 3 gives 2+4+8 = 14.
std::uint64_t SyntheticShape::DirCount() const {
  std::uint64_t total = 0;
  std::uint64_t at_level = 1;
  const auto f = static_cast<std::uint64_t>(std::max(0, fanout));
  for (int level = 1; level <= depth; ++level) {
    at_level = SatMul(at_level, f);
    if (at_level == 0) break;
    total = SatAdd(total, at_level);
    if (total == kSaturated) break;
  }
  return total;
}

std::uint64_t SyntheticShape::FileCount() const {
  const auto k = static_cast<std::uint64_t>(std::max(0, files));
  // Only the directories at the deepest level hold files: fanout 2, depth 3, files 5 gives 8*5 =
  // 40; otherwise the root is added, giving 15*5 = 75.
  if (files_at_leaves_only) {
    return SatMul(DirsAtLevel(*this, std::max(0, depth)), k);
  }
  return SatMul(SatAdd(DirCount(), 1), k);
}

namespace detail {
namespace {

int Digits(std::uint64_t n) {
  int d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

}  // namespace

SyntheticTree::SyntheticTree(const SyntheticShape& shape) : shape_(shape) {
  shape_.fanout = std::max(0, shape_.fanout);
  shape_.depth = std::max(0, shape_.depth);
  shape_.files = std::max(0, shape_.files);
  shape_.name_len = std::max(1, shape_.name_len);
  // Every name of a kind has the same width, so byte order is index order.
  dir_width_ = std::max(shape_.name_len - 1,
                        Digits(shape_.fanout > 0 ? shape_.fanout - 1 : 0));
  // As for directories, one character is the 'f' prefix: files=12 with name=1 gives width 2, so
  // names run f00 to f11.
  file_width_ = std::max(shape_.name_len - 1,
                         Digits(shape_.files > 0 ? shape_.files - 1 : 0));
}

std::uint64_t SyntheticTree::DirsIn(int level) const {
  return level < shape_.depth ? static_cast<std::uint64_t>(shape_.fanout) : 0;
}

std::uint64_t SyntheticTree::FilesIn(int level) const {
  // With leaves only, files sit at level depth alone, so the root has none unless depth is 0.
  if (shape_.files_at_leaves_only && level != shape_.depth) return 0;
  return static_cast<std::uint64_t>(shape_.files);
}

bool SyntheticTree::Empty() const {
  return DirsIn(0) == 0 && FilesIn(0) == 0;
}

void SyntheticTree::NameAt(int level, std::uint64_t i, std::string* name) const {
  const std::uint64_t dirs = DirsIn(level);
  const bool is_dir = i < dirs;
  // Directories take indices 0 to dirs-1, files the rest: fanout 3, files 2 gives d0 d1 d2 f0 f1,
  // so i = 4 is "f1".
  std::uint64_t index = is_dir ? i : i - dirs;
  // The width holds the digits of every index of the level; the digits are
  // counted all the same, so no index can write before the buffer.
  const int width = std::max(is_dir ? dir_width_ : file_width_, Digits(index));
  name->assign(static_cast<std::size_t>(width) + 1, '0');
  (*name)[0] = is_dir ? 'd' : 'f';
  // Digits are written backwards from the end over the zeros assign left, which pad the number to
  // the width.
  char* digit = &(*name)[name->size()];
  do {
    *--digit = static_cast<char>('0' + index % 10);
    index /= 10;
  } while (index != 0);
}

bool SyntheticTree::ParseName(std::string_view name, char prefix, int width,
                              std::uint64_t limit) const {
  // Requiring the exact width accepts one spelling per index, so "d01" is refused where the width
  // is 1.
  if (name.size() != static_cast<std::size_t>(width) + 1 || name[0] != prefix) {
    return false;
  }
  std::uint64_t v = 0;
  for (std::size_t i = 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    if (v > (kSaturated - 9) / 10) return false;
    v = v * 10 + static_cast<std::uint64_t>(name[i] - '0');
  }
  return v < limit;
}

SyntheticTree::Node SyntheticTree::Resolve(
    const std::vector<std::string_view>& components) const {
  Node node{Kind::kDir, 0};
  for (std::size_t i = 0; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    std::string_view c = components[i];
    // Each directory name descends one level; a file name counts only as the last component, and
    // anything else resolves to kNone.
    if (ParseName(c, 'd', dir_width_, DirsIn(node.level))) {
      ++node.level;
      continue;
    }
    if (last && ParseName(c, 'f', file_width_, FilesIn(node.level))) {
      return Node{Kind::kFile, node.level + 1};
    }
    return Node{};
  }
  return node;
}

std::vector<ListEntry> SyntheticTree::List(int level, std::string_view dir_path,
                                           const std::string* marker,
                                           int limit) const {
  const std::uint64_t total = DirsIn(level) + FilesIn(level);
  std::uint64_t first = 0;
  if (marker != nullptr) {
    // First index whose name is greater than the marker.
    std::uint64_t lo = 0, hi = total;
    std::string name;
    while (lo < hi) {
      std::uint64_t mid = lo + (hi - lo) / 2;
      NameAt(level, mid, &name);
      if (name <= *marker) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    first = lo;
  }
  std::vector<ListEntry> out;
  const auto wanted = static_cast<std::uint64_t>(std::max(0, limit));
  // A marker past the last name, or a limit below 1, gives an empty page.
  const std::uint64_t count = first >= total ? 0 : std::min(total - first, wanted);
  out.resize(static_cast<std::size_t>(count));
  const std::uint64_t dirs = DirsIn(level);
  const std::size_t prefix = dir_path == "/" ? 0 : dir_path.size();
  for (std::size_t k = 0; k < out.size(); ++k) {
    ListEntry& e = out[k];
    NameAt(level, first + k, &e.name);
    e.is_dir = first + k < dirs;
    // A file's size is the length of its path: in "/d0", "f1" gives 3 + 1 + 2 = 6; at the root the
    // prefix is 0, giving 3 for "/f1".
    e.size = e.is_dir ? 0 : prefix + 1 + e.name.size();
  }
  return out;
}

}  // namespace detail
}  // namespace vrixemu

#include "size_tree.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "vrixsdk/walk.h"

namespace vrixcli {
namespace {

// ---- the saved form: numbers and length-prefixed texts, one a line -----------

void PutNumber(std::string* out, ByteCount n) {
  out->append(Decimal(n));
  out->push_back('\n');
}

void PutText(std::string* out, std::string_view text) {
  PutNumber(out, text.size());
  out->append(text);
  out->push_back('\n');
}

class Reader {
 public:
  explicit Reader(std::string_view text) : rest_(text) {}

  // Decimal digits alone, no leading zero but for 0 itself, ending the line.
  template <typename T>
  bool Whole(T* n) {
    const T max = std::numeric_limits<T>::max();
    const std::size_t end = rest_.find('\n');
    if (end == std::string_view::npos || end == 0 || end > 39) return false;
    if (end > 1 && rest_[0] == '0') return false;
    T value = 0;
    for (std::size_t i = 0; i < end; ++i) {
      const char c = rest_[i];
      if (c < '0' || c > '9') return false;
      const auto digit = static_cast<unsigned>(c - '0');
      if (value > (max - digit) / 10) return false;
      value = value * 10 + digit;
    }
    *n = value;
    rest_.remove_prefix(end + 1);
    return true;
  }
  bool Number(std::uint64_t* n) { return Whole(n); }
  bool Bytes(ByteCount* n) { return Whole(n); }
  bool Flag(bool* b) {
    std::uint64_t n = 0;
    if (!Number(&n) || n > 1) return false;
    *b = n == 1;
    return true;
  }
  bool Text(std::string* text) {
    std::uint64_t n = 0;
    if (!Number(&n) || n >= rest_.size() || rest_[n] != '\n') return false;
    text->assign(rest_.data(), n);
    rest_.remove_prefix(n + 1);
    return true;
  }
  // A count of items that follow, each at least two bytes long: bounds
  // what damaged text can make us reserve.
  bool Count(std::uint64_t* n) { return Number(n) && *n <= rest_.size() / 2; }
  bool AtEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

constexpr char kMagic[] = "vrix-size-tree 1";

void PutFolded(std::string* out, const FoldedPart& f) {
  PutNumber(out, f.file_items);
  PutNumber(out, f.file_bytes);
  PutNumber(out, f.dir_items);
  PutNumber(out, f.dir_bytes);
  PutNumber(out, f.dir_files);
  PutNumber(out, f.failed);
}

bool ReadFolded(Reader* in, FoldedPart* f) {
  return in->Number(&f->file_items) && in->Bytes(&f->file_bytes) && in->Number(&f->dir_items) &&
         in->Bytes(&f->dir_bytes) && in->Number(&f->dir_files) && in->Number(&f->failed);
}

void PutNode(std::string* out, const SizeNode& node) {
  PutText(out, node.name);
  PutNumber(out, node.dir ? 1 : 0);
  PutNumber(out, node.failed ? 1 : 0);
  PutNumber(out, node.bytes);
  PutNumber(out, node.files);
  PutNumber(out, node.dirs);
  PutFolded(out, node.other);
  PutNumber(out, node.children.size());
  for (const SizeNode& child : node.children) PutNode(out, child);
}

// `levels` bounds the nesting, so damaged text cannot run the stack out.
bool ReadNode(Reader* in, SizeNode* node, int levels) {
  std::uint64_t n = 0;
  if (!in->Text(&node->name) || !in->Flag(&node->dir) || !in->Flag(&node->failed) ||
      !in->Bytes(&node->bytes) || !in->Number(&node->files) || !in->Number(&node->dirs) ||
      !ReadFolded(in, &node->other) || !in->Count(&n)) {
    return false;
  }
  if (n > 0 && (levels <= 0 || !node->dir)) return false;
  node->children.resize(n);
  for (SizeNode& child : node->children) {
    if (!ReadNode(in, &child, levels - 1)) return false;
  }
  return true;
}

void PutRanked(std::string* out, const std::vector<RankedPath>& list) {
  PutNumber(out, list.size());
  for (const RankedPath& r : list) {
    PutNumber(out, r.bytes);
    PutText(out, r.path);
  }
}

bool ReadRanked(Reader* in, std::vector<RankedPath>* list) {
  std::uint64_t n = 0;
  if (!in->Count(&n) || n > SizeTreeBuilder::kRanked) return false;
  list->resize(n);
  for (RankedPath& r : *list) {
    if (!in->Bytes(&r.bytes) || !in->Text(&r.path)) return false;
  }
  return true;
}

// The sums a node must agree with: what its children and "other" hold.
// A damaged save whose numbers disagree is refused rather than drawn.
bool Consistent(const SizeNode& node) {
  if (!node.dir) {
    return node.files == 1 && node.dirs == 0 && node.children.empty() && node.other.Empty() &&
           vrixsdk::UsableName(node.name);
  }
  if (node.other.dir_files > 0 && node.other.dir_items == 0) return false;
  ByteCount bytes = node.other.bytes();
  ByteCount files = node.other.files();
  ByteCount dirs = node.other.dir_items;
  for (const SizeNode& child : node.children) {
    if (!Consistent(child)) return false;
    bytes += child.bytes;
    files += child.files;
    dirs += child.dirs + (child.dir ? 1 : 0);
  }
  // Folded folders' own folders are counted in `dirs` but not item by
  // item, so a folder may hold more than its parts name.
  return bytes <= node.bytes && files <= node.files && dirs <= node.dirs;
}

// Failed folders at and below `node`, those folded in included.
std::uint64_t FailedWithin(const SizeNode& node) {
  std::uint64_t failed = 0;
  std::vector<const SizeNode*> todo{&node};
  while (!todo.empty()) {
    const SizeNode* n = todo.back();
    todo.pop_back();
    failed += (n->failed ? 1 : 0) + n->other.failed;
    for (const SizeNode& c : n->children) todo.push_back(&c);
  }
  return failed;
}

bool BySize(const SizeNode& a, const SizeNode& b) {
  if (a.bytes != b.bytes) return a.bytes > b.bytes;
  return a.name < b.name;
}

}  // namespace

void SortBySize(SizeNode* node) {
  std::sort(node->children.begin(), node->children.end(), BySize);
  for (SizeNode& child : node->children) SortBySize(&child);
}

SizeTreeBuilder::SizeTreeBuilder(std::string start, int depth)
    : start_(std::move(start)), depth_(std::max(depth, 1)) {
  SizeNode root;
  root.dir = true;
  stack_.push_back(Frame{start_, std::move(root)});
}

void SizeTreeBuilder::Enter(const std::string& dir) {
  // The walk tells of a folder below the one it is in, perhaps several
  // levels down (folders that hold only folders tell nothing of their
  // own before): each level opens on the way.
  while (stack_.back().path != dir) {
    const std::string& top = stack_.back().path;
    if (stack_.size() > 1 && dir.compare(0, top.size(), top) != 0) {
      Close();
      continue;
    }
    const std::size_t slash = dir.find('/', top.size());
    SizeNode node;
    node.dir = true;
    node.name = dir.substr(top.size(), slash - top.size());
    stack_.push_back(Frame{dir.substr(0, slash + 1), std::move(node)});
  }
}

bool SizeTreeBuilder::Small(const SizeNode& node) const {
  if (node.failed) return false;  // kept as drawn when it closed
  const bool few_bytes = node.bytes * kParts < total_bytes_;
  if (!node.dir) return few_bytes;
  return few_bytes && ByteCount{node.files} * kParts < total_files_;
}

void SizeTreeBuilder::File(const std::string& dir, std::string_view name, std::int64_t size) {
  Enter(dir);
  const ByteCount bytes = size > 0 ? static_cast<ByteCount>(size) : 0;
  total_bytes_ += bytes;
  ++total_files_;
  Rank(&largest_files_, bytes, dir + std::string(name));
  SizeNode& node = stack_.back().node;
  node.bytes += bytes;
  node.files += 1;
  const std::size_t level = stack_.size() - 1;
  if (level >= static_cast<std::size_t>(depth_) || bytes * kParts < total_bytes_) {
    node.other.file_items += 1;
    node.other.file_bytes += bytes;
    return;
  }
  SizeNode file;
  file.name = std::string(name);
  file.bytes = bytes;
  file.files = 1;
  node.children.push_back(std::move(file));
}

void SizeTreeBuilder::Failed(const std::string& dir) {
  Enter(dir);
  stack_.back().node.failed = true;
}

void SizeTreeBuilder::DirEnd(const std::string& dir) {
  Enter(dir);
  if (stack_.size() > 1) Close();
}

void SizeTreeBuilder::Close() {
  Frame done = std::move(stack_.back());
  stack_.pop_back();
  SizeNode& node = done.node;
  if (!node.failed) Rank(&largest_dirs_, node.bytes, done.path);
  SizeNode& parent = stack_.back().node;
  parent.bytes += node.bytes;
  parent.files += node.files;
  parent.dirs += node.dirs + 1;
  const std::size_t parent_level = stack_.size() - 1;
  // A failed folder is drawn, whatever its size, up to kFailedDrawn of
  // them; the rest are counted where they are folded.
  if (node.failed && parent_level < static_cast<std::size_t>(depth_) &&
      failed_drawn_ < kFailedDrawn) {
    ++failed_drawn_;
  } else if (node.failed) {
    node.failed = false;
    node.other.failed += 1;
  }
  if (parent_level >= static_cast<std::size_t>(depth_) || Small(node)) {
    parent.other.dir_items += 1;
    parent.other.dir_bytes += node.bytes;
    parent.other.dir_files += node.files;
    parent.other.failed += FailedWithin(node);
    return;
  }
  FoldSmallChildren(&node);
  parent.children.push_back(std::move(node));
}

// Moves the children that are small by now into "other".
void SizeTreeBuilder::FoldSmallChildren(SizeNode* node) const {
  std::vector<SizeNode> kept;
  for (SizeNode& child : node->children) {
    if (!Small(child)) {
      kept.push_back(std::move(child));
      continue;
    }
    if (!child.dir) {
      node->other.file_items += 1;
      node->other.file_bytes += child.bytes;
      continue;
    }
    node->other.dir_items += 1;
    node->other.dir_bytes += child.bytes;
    node->other.dir_files += child.files;
    node->other.failed += FailedWithin(child);
  }
  node->children = std::move(kept);
}

void SizeTreeBuilder::FoldAll(SizeNode* node) const {
  FoldSmallChildren(node);
  for (SizeNode& child : node->children) {
    if (child.dir) FoldAll(&child);
  }
}

SizeNode SizeTreeBuilder::Finish() {
  while (stack_.size() > 1) Close();
  SizeNode root = std::move(stack_.back().node);
  stack_.back().node = SizeNode{};
  stack_.back().node.dir = true;
  FoldAll(&root);
  SortBySize(&root);
  return root;
}

void SizeTreeBuilder::Rank(std::vector<RankedPath>* list, ByteCount bytes,
                           const std::string& path) {
  auto before = [](const RankedPath& a, const RankedPath& b) {
    return a.bytes != b.bytes ? a.bytes > b.bytes : a.path < b.path;
  };
  RankedPath item{bytes, path};
  if (list->size() == kRanked && !before(item, list->back())) return;
  list->insert(std::upper_bound(list->begin(), list->end(), item, before), std::move(item));
  if (list->size() > kRanked) list->pop_back();
}

std::vector<std::string> SizeTreeBuilder::OpenDirs() const {
  std::vector<std::string> dirs;
  for (const Frame& f : stack_) dirs.push_back(f.path);
  return dirs;
}

std::string SizeTreeBuilder::Save() const {
  std::string out;
  PutText(&out, kMagic);
  PutNumber(&out, static_cast<std::uint64_t>(depth_));
  PutNumber(&out, total_bytes_);
  PutNumber(&out, total_files_);
  PutNumber(&out, failed_drawn_);
  PutRanked(&out, largest_files_);
  PutRanked(&out, largest_dirs_);
  PutNumber(&out, stack_.size());
  for (const Frame& f : stack_) {
    PutText(&out, f.path);
    PutNode(&out, f.node);
  }
  return out;
}

bool SizeTreeBuilder::Restore(const std::string& text, const std::vector<std::string>& open_dirs,
                              std::string* why) {
  Reader in(text);
  std::string magic;
  std::uint64_t depth = 0, frames = 0;
  ByteCount total_bytes = 0;
  std::uint64_t total_files = 0, failed_drawn = 0;
  std::vector<RankedPath> files, dirs;
  *why = "holds a damaged picture of the walk";
  if (!in.Text(&magic) || magic != kMagic || !in.Number(&depth) || !in.Bytes(&total_bytes) ||
      !in.Number(&total_files) || !in.Number(&failed_drawn) || failed_drawn > kFailedDrawn ||
      !ReadRanked(&in, &files) || !ReadRanked(&in, &dirs) ||
      !in.Count(&frames)) {
    return false;
  }
  if (depth != static_cast<std::uint64_t>(depth_)) {
    *why = "was saved for a picture " + std::to_string(depth) + " levels deep, not " +
           std::to_string(depth_);
    return false;
  }
  std::vector<Frame> stack(frames);
  for (std::size_t i = 0; i < stack.size(); ++i) {
    // Nodes of the frame at level i are kept down to depth_ - i levels.
    const int levels = static_cast<int>(std::max<std::int64_t>(0, depth_ - static_cast<std::int64_t>(i)));
    if (!in.Text(&stack[i].path) || !ReadNode(&in, &stack[i].node, levels) ||
        !stack[i].node.dir || !Consistent(stack[i].node)) {
      return false;
    }
  }
  if (!in.AtEnd()) return false;
  // The open folders are the walk's own, in its order.
  if (stack.empty() || stack.size() > open_dirs.size()) {
    *why = "does not stand where the walk stands";
    return false;
  }
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (stack[i].path != open_dirs[i] || (i == 0 && !stack[i].node.name.empty()) ||
        (i > 0 && stack[i].node.name !=
                      stack[i].path.substr(stack[i - 1].path.size(),
                                           stack[i].path.size() - stack[i - 1].path.size() - 1))) {
      *why = "does not stand where the walk stands";
      return false;
    }
  }
  if (stack[0].path != start_) {
    *why = "does not stand where the walk stands";
    return false;
  }
  stack_ = std::move(stack);
  total_bytes_ = total_bytes;
  total_files_ = total_files;
  failed_drawn_ = failed_drawn;
  largest_files_ = std::move(files);
  largest_dirs_ = std::move(dirs);
  why->clear();
  return true;
}

}  // namespace vrixcli

// The shape of a walked subtree, folded to a bounded size: what du's
// pictures (--html, --tree) draw. Built from the walk's events as they
// come, so a bucket of millions of files costs memory in proportion to the
// picture, not to the bucket:
//  - a file is kept as a node only while it holds at least 1/kParts of the
//    bytes walked so far; a folder, when it ends, only while it holds
//    1/kParts of the bytes or of the files walked so far; the rest is added
//    to its parent's "other";
//  - below `depth` levels nothing is kept as a node: a folder at the cap
//    holds everything below it as "other";
//  - a folder whose listing failed is kept whatever its size (the first
//    kFailedDrawn of them), so the picture shows where it is short.
// Totals only grow, so whatever is folded on the way would be folded by the
// final pass too: the picture depends on the tree, not on the order of the
// walk or on where a resumed walk took over. At each level the nodes kept
// hold at least 1/kParts of the bytes or files each, so a level has at most
// 2 * kParts of them (plus files and one "other" per folder).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format.h"

namespace vrixcli {

// What a folder holds that is not drawn on its own.
struct FoldedPart {
  std::uint64_t file_items = 0;  // files folded here
  ByteCount file_bytes = 0;
  std::uint64_t dir_items = 0;   // folders folded here
  ByteCount dir_bytes = 0;
  std::uint64_t dir_files = 0;   // files inside those folders
  std::uint64_t failed = 0;      // failed folders among them or below them

  bool Empty() const { return file_items == 0 && dir_items == 0; }
  ByteCount bytes() const { return file_bytes + dir_bytes; }
  std::uint64_t files() const { return file_items + dir_files; }
};

struct SizeNode {
  std::string name;  // one name, no "/"; the start's node has ""
  bool dir = false;
  bool failed = false;  // a folder whose listing was given up on
  ByteCount bytes = 0;       // a folder: everything below it
  std::uint64_t files = 0;   // a file: 1
  std::uint64_t dirs = 0;    // folders below (the folder itself not counted)
  std::vector<SizeNode> children;
  FoldedPart other;
};

// A largest file or folder: its path from the bucket's root.
struct RankedPath {
  ByteCount bytes = 0;
  std::string path;
};

class SizeTreeBuilder {
 public:
  static constexpr std::uint64_t kParts = 1000;
  static constexpr int kDefaultDepth = 8;
  static constexpr std::size_t kRanked = 20;
  static constexpr std::uint64_t kFailedDrawn = 100;

  // `start` is the walk's start: a directory path ending in "/". Nodes are
  // kept down to `depth` levels below it.
  SizeTreeBuilder(std::string start, int depth);

  // The walk's events, as its visitor receives them: every file taken and
  // every folder given up on or ended below the start.
  void File(const std::string& dir, std::string_view name, std::int64_t size);
  void Failed(const std::string& dir);
  void DirEnd(const std::string& dir);

  // The folded tree once the walk is done; folders still open (a walk
  // that ended early) are closed as they stand.
  SizeNode Finish();

  // Largest first, ties by path; at most kRanked each. Folders count only
  // when walked to their end.
  const std::vector<RankedPath>& largest_files() const { return largest_files_; }
  const std::vector<RankedPath>& largest_dirs() const { return largest_dirs_; }
  const std::string& start() const { return start_; }
  int depth() const { return depth_; }

  // For a resumable walk: everything the builder holds, and the reverse.
  // Restore checks the text whole (it may have been damaged); *why says
  // what is wrong. `open_dirs` lists the directories the walk stands in,
  // outermost first: the folders the builder has open must be those.
  std::string Save() const;
  bool Restore(const std::string& text, const std::vector<std::string>& open_dirs,
               std::string* why);

  // The paths of the folders open now, outermost first (the start first).
  std::vector<std::string> OpenDirs() const;

 private:
  struct Frame {
    std::string path;
    SizeNode node;
  };
  void Enter(const std::string& dir);
  void Close();
  bool Small(const SizeNode& node) const;
  void FoldSmallChildren(SizeNode* node) const;
  void FoldAll(SizeNode* node) const;
  static void Rank(std::vector<RankedPath>* list, ByteCount bytes, const std::string& path);

  std::string start_;
  int depth_;
  std::vector<Frame> stack_;
  ByteCount total_bytes_ = 0;
  std::uint64_t total_files_ = 0;
  std::uint64_t failed_drawn_ = 0;  // failed folders kept as nodes
  std::vector<RankedPath> largest_files_;
  std::vector<RankedPath> largest_dirs_;
};

// Children largest first (ties by name), at every level.
void SortBySize(SizeNode* node);

}  // namespace vrixcli

// A bucket generated from a SyntheticShape. Nothing is stored per entry: a
// path is resolved by parsing its names, and a listing page is computed by
// binary search over the (ordered) generated names, so a bucket of millions
// of files costs no memory and lists in time proportional to the page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "emu_result.h"
#include "emulator.h"

namespace vrixemu::detail {

class SyntheticTree {
 public:
  explicit SyntheticTree(const SyntheticShape& shape);

  enum class Kind { kNone, kDir, kFile };
  struct Node {
    Kind kind = Kind::kNone;
    int level = 0;  // number of path components
  };
  Node Resolve(const std::vector<std::string_view>& components) const;

  // Up to `limit` entries of a directory at `level` whose names are greater
  // than `marker` (all entries when marker is null). `dir_path` is the
  // directory's normalised path; it fixes the sizes of the files. A limit
  // below 1 lists nothing.
  std::vector<ListEntry> List(int level, std::string_view dir_path,
                              const std::string* marker, int limit) const;

  // A generated file holds its own path.
  static std::string FileContent(std::string_view normalized_path) {
    return std::string(normalized_path);
  }

  bool Empty() const;
  const SyntheticShape& shape() const { return shape_; }

 private:
  std::uint64_t DirsIn(int level) const;
  std::uint64_t FilesIn(int level) const;
  // The name of entry i of a directory at `level` (directories first, then
  // files), written over *name so a caller can reuse its buffer.
  void NameAt(int level, std::uint64_t i, std::string* name) const;
  bool ParseName(std::string_view name, char prefix, int width,
                 std::uint64_t limit) const;

  SyntheticShape shape_;
  int dir_width_ = 1;
  int file_width_ = 1;
};

}  // namespace vrixemu::detail

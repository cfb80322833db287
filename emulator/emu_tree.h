// The directory tree of one stored bucket. Nodes live in one arena and refer
// to each other by index, so neither a very deep tree nor a very wide one
// needs recursion to build, walk or free. Not thread-safe: the store locks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "emu_bytes.h"
#include "emu_result.h"

namespace vrixemu::detail {

using Components = std::vector<std::string_view>;

class Tree {
 public:
  using Id = std::uint32_t;
  static constexpr Id kNone = ~Id{0};

  Tree();

  // The node at the path given by its components, or kNone.
  Id Find(const Components& path) const;
  bool IsDir(Id id) const { return nodes_[id].is_dir; }
  const Bytes& Content(Id id) const { return nodes_[id].content; }
  const std::map<std::string, std::string>& Meta(Id id) const {
    return nodes_[id].meta;
  }
  std::map<std::string, std::string>& MutableMeta(Id id) { return nodes_[id].meta; }
  bool Empty() const { return nodes_[0].children.empty(); }

  // Creates the directory and any missing parents; kAlreadyExists when the
  // last component already exists.
  Result MakeDir(const Components& path);
  // Creates or replaces a file; missing parents are created.
  Result PutFile(const Components& path, Bytes bytes);
  Result RemoveFile(const Components& path);
  // Removes an empty directory.
  Result RemoveDir(const Components& path);
  // Moves a file or a directory with everything below it.
  Result Rename(const Components& from, const Components& to);

  // Up to `limit` entries of the directory `dir` with names greater than
  // `marker` (every entry when null), in byte order of their names.
  std::vector<ListEntry> List(Id dir, const std::string* marker, int limit) const;

 private:
  struct Node {
    bool is_dir = false;
    Id parent = kNone;
    Bytes content;
    std::map<std::string, Id, std::less<>> children;
    std::map<std::string, std::string> meta;
  };

  Id NewNode(bool is_dir, Id parent);
  void FreeSubtree(Id id);
  // Removes the entry `name` (which is `id`) from its parent directory.
  void Unlink(Id id, std::string_view name);
  // Walks to the parent of the last component, creating directories on the
  // way when `create` is set.
  Result ParentOf(const Components& path, bool create, Id* parent);

  std::vector<Node> nodes_;
  std::vector<Id> free_;
};

}  // namespace vrixemu::detail

#include "emu_tree.h"

#include <algorithm>
#include <utility>

namespace vrixemu::detail {

Tree::Tree() { nodes_.push_back(Node{true, kNone, {}, {}, {}}); }

Tree::Id Tree::NewNode(bool is_dir, Id parent) {
  if (!free_.empty()) {
    Id id = free_.back();
    free_.pop_back();
    nodes_[id] = Node{is_dir, parent, {}, {}, {}};
    return id;
  }
  nodes_.push_back(Node{is_dir, parent, {}, {}, {}});
  return static_cast<Id>(nodes_.size() - 1);
}

void Tree::FreeSubtree(Id id) {
  std::vector<Id> stack{id};
  while (!stack.empty()) {
    Id cur = stack.back();
    stack.pop_back();
    for (const auto& child : nodes_[cur].children) stack.push_back(child.second);
    nodes_[cur] = Node{};
    free_.push_back(cur);
  }
}

void Tree::Unlink(Id id, std::string_view name) {
  auto& siblings = nodes_[nodes_[id].parent].children;
  auto it = siblings.find(name);
  if (it != siblings.end()) siblings.erase(it);
}

Tree::Id Tree::Find(const Components& path) const {
  Id cur = 0;
  for (std::string_view name : path) {
    const Node& node = nodes_[cur];
    if (!node.is_dir) return kNone;
    auto it = node.children.find(name);
    if (it == node.children.end()) return kNone;
    cur = it->second;
  }
  return cur;
}

Result Tree::ParentOf(const Components& path, bool create, Id* parent) {
  Id cur = 0;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    auto it = nodes_[cur].children.find(path[i]);
    if (it == nodes_[cur].children.end()) {
      if (!create) return Fail(kNotFound, "parent directory not found");
      Id made = NewNode(true, cur);
      nodes_[cur].children.emplace(std::string(path[i]), made);
      cur = made;
      continue;
    }
    if (!nodes_[it->second].is_dir) {
      return Fail(kNotDirectory, "a parent of the path is a file: " + std::string(path[i]));
    }
    cur = it->second;
  }
  *parent = cur;
  return Result{};
}

Result Tree::MakeDir(const Components& path) {
  if (path.empty()) return Fail(kAlreadyExists, "the root directory exists");
  Id parent = kNone;
  Result r = ParentOf(path, true, &parent);
  if (!r.ok()) return r;
  const auto& children = nodes_[parent].children;
  if (children.find(path.back()) != children.end()) {
    return Fail(kAlreadyExists, "path already exists");
  }
  Id made = NewNode(true, parent);  // may move the arena: no references kept
  nodes_[parent].children.emplace(std::string(path.back()), made);
  return Result{};
}

Result Tree::PutFile(const Components& path, Bytes bytes) {
  if (path.empty()) return Fail(kBadPath, "a file cannot be stored at the root");
  Id parent = kNone;
  Result r = ParentOf(path, true, &parent);
  if (!r.ok()) return r;
  const auto& children = nodes_[parent].children;
  auto it = children.find(path.back());
  if (it != children.end()) {
    if (nodes_[it->second].is_dir) return Fail(kIsDirectory, "path is a directory");
    nodes_[it->second].content = std::move(bytes);
    return Result{};
  }
  Id made = NewNode(false, parent);  // may move the arena: no references kept
  nodes_[made].content = std::move(bytes);
  nodes_[parent].children.emplace(std::string(path.back()), made);
  return Result{};
}

Result Tree::RemoveFile(const Components& path) {
  Id id = Find(path);
  if (id == kNone) return Fail(kNotFound, "file not found");
  if (nodes_[id].is_dir) return Fail(kIsDirectory, "path is a directory");
  Unlink(id, path.back());
  FreeSubtree(id);
  return Result{};
}

Result Tree::RemoveDir(const Components& path) {
  if (path.empty()) return Fail(kBadPath, "the root directory cannot be removed");
  Id id = Find(path);
  if (id == kNone) return Fail(kNotFound, "directory not found");
  if (!nodes_[id].is_dir) return Fail(kNotDirectory, "path is not a directory");
  if (!nodes_[id].children.empty()) {
    return Fail(kDirectoryNotEmpty, "directory not empty");
  }
  Unlink(id, path.back());
  FreeSubtree(id);
  return Result{};
}

Result Tree::Rename(const Components& from, const Components& to) {
  if (from.empty() || to.empty()) return Fail(kBadPath, "the root cannot be renamed");
  Id src = Find(from);
  if (src == kNone) return Fail(kNotFound, "source not found");
  if (Find(to) != kNone) return Fail(kAlreadyExists, "destination already exists");
  // Refuse a move into the source's own subtree before creating anything.
  if (nodes_[src].is_dir && to.size() > from.size()) {
    bool inside = true;
    for (std::size_t i = 0; i < from.size(); ++i) inside = inside && from[i] == to[i];
    if (inside) return Fail(kBadPath, "a directory cannot move into itself");
  }
  Id parent = kNone;
  Result r = ParentOf(to, true, &parent);
  if (!r.ok()) return r;
  Unlink(src, from.back());
  nodes_[parent].children.emplace(std::string(to.back()), src);
  nodes_[src].parent = parent;
  return Result{};
}

std::vector<ListEntry> Tree::List(Id dir, const std::string* marker, int limit) const {
  std::vector<ListEntry> out;
  const auto& children = nodes_[dir].children;
  auto it = marker == nullptr ? children.begin() : children.upper_bound(*marker);
  if (limit > 0) out.reserve(std::min(children.size(), static_cast<std::size_t>(limit)));
  for (; it != children.end() && out.size() < static_cast<std::size_t>(limit); ++it) {
    const Node& n = nodes_[it->second];
    out.push_back(ListEntry{it->first, n.is_dir, n.is_dir ? 0 : n.content.size()});
  }
  return out;
}

}  // namespace vrixemu::detail

// The pictures' part of a checkpoint: any bytes, read as a saved folded
// tree or as the ncdu writer's place, parse without harm and cost no more
// memory than their size; a tree that restores writes back as the very
// same bytes, and goes on taking the walk's events and finishes with parts
// that add up to no more than their folders.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "ncdu_export.h"
#include "size_tree.h"

namespace {

const std::vector<std::string> kOpen{"/", "/a/", "/a/b/", "/a/b/c/"};

void CheckSums(const vrixcli::SizeNode& node) {
  if (!node.dir) return;
  vrixcli::ByteCount bytes = node.other.bytes();
  for (const vrixcli::SizeNode& child : node.children) {
    CheckSums(child);
    bytes += child.bytes;
  }
  FUZZ_CHECK(bytes <= node.bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string why;
  vrixcli::SizeTreeBuilder tree("/", vrixcli::SizeTreeBuilder::kDefaultDepth);
  if (tree.Restore(text, kOpen, &why)) {
    FUZZ_CHECK(tree.Save() == text);
    tree.File("/a/b/c/", "x", 5);
    tree.Failed("/a/b/c/d/");
    tree.DirEnd("/a/b/c/d/");
    tree.DirEnd("/a/b/c/");
    tree.File("/e/", "y", 7);
    CheckSums(tree.Finish());
  } else {
    FUZZ_CHECK(!why.empty());
  }
  // Without a file to go on with, the writer refuses every text, having
  // read it first.
  vrixcli::NcduExport ncdu(-1, 0, false);
  FUZZ_CHECK(!ncdu.Restore(text, kOpen, &why));
  FUZZ_CHECK(!why.empty());
  return 0;
}

// Generated buckets: the compact description, the counts it implies, and
// listings computed without a stored tree, checked against a brute-force
// enumeration of the same tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "emu_codec.h"
#include "emu_synthetic.h"

namespace vrixemu::detail {
namespace {

// Each row pairs a text with the members it should set. The "depth=1" row shows the defaults:
// fanout 10, files 10, name 8, files in every directory. Items may come in any order, and "leaves"
// is a bare flag.
TEST(SyntheticShapeParse, AcceptsTheCompactForm) {
  struct Row {
    std::string text;
    int fanout, depth, files, name_len;
    bool leaves;
  } rows[] = {
      {"fanout=10,depth=2,files=10,name=8", 10, 2, 10, 8, false},
      {"fanout=3,depth=4,files=0,name=2,leaves", 3, 4, 0, 2, true},
      {"depth=1", 10, 1, 10, 8, false},  // members left out keep their defaults
      {"leaves,files=7", 10, 2, 7, 8, true},
      {"fanout=1,depth=10000,files=1,name=1", 1, 10000, 1, 1, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    std::optional<SyntheticShape> s = SyntheticShape::Parse(r.text);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->fanout, r.fanout);
    EXPECT_EQ(s->depth, r.depth);
    EXPECT_EQ(s->files, r.files);
    EXPECT_EQ(s->name_len, r.name_len);
    EXPECT_EQ(s->files_at_leaves_only, r.leaves);
  }
}

// Refused: empty text, an item without a value or with one that is not a non-negative number, an
// unknown key, name=0, an empty item between commas, and a value on the bare flag.
// "fanout=1000,depth=9" fails as a whole although fanout=1 with depth=10000 parses, so the limit
// is not on depth alone.
TEST(SyntheticShapeParse, RefusesBadText) {
  for (const char* text : {"", "fanout", "fanout=", "fanout=x", "fanout=-1", "bogus=1",
                           "name=0", "fanout=1000,depth=9", "depth=2,,files=1",
                           "leaves=2"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(SyntheticShape::Parse(text).has_value());
  }
}

// DirCount leaves out the root. Fanout 10, depth 2: 10 + 100 = 110 directories; with the root, 111
// directories of 10 files give 1110, or 100 leaves times 10 = 1000 at the leaves only. Fanout 0 or
// depth 0 leaves the root alone with its files.
TEST(SyntheticShapeCounts, FollowFromFanoutDepthAndFiles) {
  struct Row {
    int fanout, depth, files;
    bool leaves;
    std::uint64_t dirs, file_count;
  } rows[] = {
      {10, 2, 10, false, 110, 1110},
      {10, 2, 10, true, 110, 1000},
      {10, 6, 10, true, 1111110, 10000000},
      {0, 5, 4, false, 0, 4},
      {1, 10000, 1, false, 10000, 10001},
      {3, 0, 2, true, 0, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.fanout << "/" << r.depth << "/" << r.files);
    SyntheticShape s;
    s.fanout = r.fanout;
    s.depth = r.depth;
    s.files = r.files;
    s.files_at_leaves_only = r.leaves;
    EXPECT_EQ(s.DirCount(), r.dirs);
    EXPECT_EQ(s.FileCount(), r.file_count);
  }
}

// Walks the whole tree by paging with a small page size and checks every page
// against what a brute-force enumeration of one directory gives.
void WalkAndCheck(const SyntheticShape& shape, int page) {
  SyntheticTree tree(shape);
  std::uint64_t files = 0, dirs = 0;
  // A std::function, not a bare lambda, so the walk can call itself for each subdirectory.
  std::function<void(const std::string&)> walk = [&](const std::string& dir) {
    std::string norm = NormalizePath(dir);
    SyntheticTree::Node node = tree.Resolve(PathComponents(norm));
    ASSERT_EQ(node.kind, SyntheticTree::Kind::kDir) << dir;
    std::vector<ListEntry> all;
    std::string marker;
    bool first = true;
    for (;;) {
      // The first call has no marker and later ones resume after the previous page's last name.
      // The loop stops on the first empty page, so a directory that fills its pages exactly costs
      // one more call.
      std::vector<ListEntry> got = tree.List(node.level, norm, first ? nullptr : &marker, page);
      first = false;
      if (got.empty()) break;
      ASSERT_LE(got.size(), static_cast<std::size_t>(page));
      all.insert(all.end(), got.begin(), got.end());
      marker = got.back().name;
    }
    // Brute force: the names this directory must hold, in byte order.
    std::vector<std::string> want;
    const int level = node.level;
    // The root is level 0 and a directory at level depth is a leaf without subdirectories.
    if (level < shape.depth) {
      for (int i = 0; i < shape.fanout; ++i) want.push_back("d" + std::to_string(i));
    }
    if (!shape.files_at_leaves_only || level == shape.depth) {
      for (int i = 0; i < shape.files; ++i) want.push_back("f" + std::to_string(i));
    }
    ASSERT_EQ(all.size(), want.size()) << dir;
    for (std::size_t i = 0; i < all.size(); ++i) {
      // Same kind letter and index, whatever the padding.
      const std::string& name = all[i].name;
      // Want holds unpadded names such as "d4" while the listing pads them ("d04" with name=3), so
      // only the kind letter and the number are compared.
      ASSERT_EQ(name[0], want[i][0]) << name;
      ASSERT_EQ(std::stoul(name.substr(1)), std::stoul(want[i].substr(1))) << name;
      ASSERT_EQ(all[i].is_dir, name[0] == 'd') << name;
    }
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
      // Strict order also rules out duplicates. Being in index order and byte order at once means
      // the names of one kind in a directory share a width wide enough for the largest index.
      ASSERT_LT(all[i].name, all[i + 1].name) << "not in byte order in " << dir;
    }
    for (const ListEntry& e : all) {
      // Index and kind must be recoverable from the name; sizes match content.
      const std::string child = (norm == "/" ? "" : norm) + "/" + e.name;
      SyntheticTree::Node n = tree.Resolve(PathComponents(child));
      ASSERT_EQ(n.kind, e.is_dir ? SyntheticTree::Kind::kDir : SyntheticTree::Kind::kFile)
          << child;
      // name_len is a minimum width: with fanout 12 and name=1 the names must still tell twelve
      // indices apart.
      ASSERT_GE(e.name.size(), static_cast<std::size_t>(shape.name_len));
      if (e.is_dir) {
        ++dirs;
        walk(child);
      } else {
        ++files;
        // FileContent is static and takes only the path, so a file's listed size follows from its
        // path alone.
        EXPECT_EQ(e.size, SyntheticTree::FileContent(child).size());
      }
    }
  };
  walk("/");
  EXPECT_EQ(files, shape.FileCount());
  EXPECT_EQ(dirs, shape.DirCount());
}

TEST(SyntheticTree, ListingsMatchABruteForceWalk) {
  struct Row {
    const char* shape;
    int page;
  } rows[] = {
      {"fanout=3,depth=2,files=4,name=3", 2},
      {"fanout=3,depth=2,files=4,name=3,leaves", 3},
      {"fanout=12,depth=1,files=11,name=1", 5},  // names wider than name_len
      {"fanout=0,depth=3,files=5,name=4", 100},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.shape);
    WalkAndCheck(*SyntheticShape::Parse(r.shape), r.page);
  }
}

// With name=3 a name is the letter plus two digits. Only exact generated names resolve: the index
// must be below fanout (d00 to d04) or files (f00 to f02), files exist only at level 2, and
// nothing lies below a file.
TEST(SyntheticTree, ResolvesOnlyGeneratedNames) {
  SyntheticTree tree(*SyntheticShape::Parse("fanout=5,depth=2,files=3,name=3,leaves"));
  struct Row {
    const char* path;
    SyntheticTree::Kind kind;
  } rows[] = {
      {"/", SyntheticTree::Kind::kDir},
      {"/d04", SyntheticTree::Kind::kDir},
      {"/d04/d00", SyntheticTree::Kind::kDir},
      {"/d04/d00/f02", SyntheticTree::Kind::kFile},
      {"/d05", SyntheticTree::Kind::kNone},          // index beyond fanout
      {"/d4", SyntheticTree::Kind::kNone},           // wrong width
      {"/dx1", SyntheticTree::Kind::kNone},
      {"/f00", SyntheticTree::Kind::kNone},          // files only at the leaves
      {"/d01/d01/d01", SyntheticTree::Kind::kNone},  // deeper than depth
      {"/d01/d01/f03", SyntheticTree::Kind::kNone},
      {"/d01/d01/f00/x", SyntheticTree::Kind::kNone},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(tree.Resolve(PathComponents(NormalizePath(r.path))).kind, r.kind);
  }
}

// The tree is too large to store, so the leaf is reached by Resolve and listed from its level and
// path. The marker need not exist: "f0000006x" sorts between f0000006 and f0000007, so even with
// page size 100 only f0000007 to f0000009 come back.
TEST(SyntheticTree, TenMillionFilesListFromAnyMarker) {
  SyntheticShape shape = *SyntheticShape::Parse("fanout=10,depth=6,files=10,name=8,leaves");
  ASSERT_EQ(shape.FileCount(), 10000000u);
  SyntheticTree tree(shape);
  const std::string leaf = "/d0000009/d0000000/d0000003/d0000007/d0000001/d0000005";
  SyntheticTree::Node node = tree.Resolve(PathComponents(leaf));
  ASSERT_EQ(node.kind, SyntheticTree::Kind::kDir);
  const std::string marker = "f0000006x";  // between f0000006 and f0000007
  std::vector<ListEntry> page = tree.List(node.level, leaf, &marker, 100);
  ASSERT_EQ(page.size(), 3u);
  EXPECT_EQ(page[0].name, "f0000007");
  EXPECT_EQ(page[2].name, "f0000009");
  EXPECT_FALSE(page[0].is_dir);
}

}  // namespace
}  // namespace vrixemu::detail

// A local folder as the destination of a tree copy, whatever --links says
// for sources: nothing is removed, made or written through a symbolic link
// that was planted in it, or that took a folder's place after the listing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "local_side.h"
#include "local_target.h"
#include "temp_dir.h"

namespace vrixcli {
namespace {

namespace fs = std::filesystem;
using vrixtest::TempDir;

// Every entry below `root`, files with their bytes, links with their
// target, folders as "/".
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      out[rel] = "/";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return out;
}

void Write(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The destination is listed, then its folder "sub" becomes a link to a
// folder outside it (as a hostile local user could do mid-run), then the
// actions the plan held run: remove a file below it, make a folder below
// it, write a file below it.
TEST(LocalSideDestination, NothingGoesThroughAFolderSwappedForALink) {
  for (LinkMode mode : {LinkMode::kSkip, LinkMode::kFollow}) {
    SCOPED_TRACE(mode == LinkMode::kSkip ? "skip" : "follow");
    TempDir dir;
    const std::string dst = dir.path() + "/dst", outside = dir.path() + "/outside";
    Write(dst + "/sub/victim", "mine");
    Write(outside + "/victim", "outside");
    LocalSide side(dst, mode);
    bool exists = false;
    std::string error;
    ASSERT_TRUE(side.Open(false, &exists, &error)) << error;
    std::vector<SideEntry> listed;
    ASSERT_TRUE(side.List("sub", &listed, &error)) << error;
    ASSERT_EQ(listed.size(), 1u);

    fs::remove_all(dst + "/sub");
    fs::create_directory_symlink(outside, dst + "/sub");
    const auto before = Snapshot(outside);

    EXPECT_FALSE(side.RemoveFile("sub/victim", &error));
    EXPECT_FALSE(side.MakeFolder("sub/made", &error));
    const int below = OpenFolderBelow(side.root_fd(), side.root(), "sub", &error);
    EXPECT_LT(below, 0);
    if (below >= 0) ::close(below);
    EXPECT_EQ(Snapshot(outside), before);
    EXPECT_TRUE(fs::is_symlink(dst + "/sub"));
  }
}

// A link planted as the last name: removing it as a file removes neither
// it nor what it names.
TEST(LocalSideDestination, ALinkAsTheLastNameIsNotRemovedNorFollowed) {
  for (LinkMode mode : {LinkMode::kSkip, LinkMode::kFollow}) {
    SCOPED_TRACE(mode == LinkMode::kSkip ? "skip" : "follow");
    TempDir dir;
    const std::string dst = dir.path() + "/dst", outside = dir.path() + "/outside";
    Write(outside + "/target", "outside");
    fs::create_directories(dst);
    fs::create_symlink(outside + "/target", dst + "/last");
    LocalSide side(dst, mode);
    bool exists = false;
    std::string error;
    ASSERT_TRUE(side.Open(false, &exists, &error)) << error;
    EXPECT_FALSE(side.RemoveFile("last", &error));
    EXPECT_TRUE(fs::is_symlink(dst + "/last"));
    EXPECT_EQ(Snapshot(outside), (std::map<std::string, std::string>{{"target", "outside"}}));
  }
}

}  // namespace
}  // namespace vrixcli

// The local-file pieces of put and get in-process: companion names against
// the file system's own limit, sources that are no regular files or give a
// wrong size, download targets that cannot take bytes back or changed
// under the download, folder walks that meet links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "companion_name.h"
#include "vrixsdk/client.h"
#include "local_target.h"
#include "local_tree.h"
#include "temp_dir.h"

namespace vrixcli {
namespace {

namespace fs = std::filesystem;
using vrixtest::TempDir;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CompanionName, KeepsTheNameWhileItFitsAndAlwaysFitsTheFolder) {
  EXPECT_EQ(CompanionName("a.txt", ".vrix-upload"), ".a.txt.vrix-upload");
  EXPECT_EQ(CompanionName(std::string(242, 'n'), ".vrix-upload"),
            "." + std::string(242, 'n') + ".vrix-upload");
  TempDir dir;
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // ASCII, and two-byte characters so that a cut can fall inside one.
  const std::string two_byte = "\xc3\xa9";
  std::set<std::string> seen;
  for (std::size_t length = 1; length <= kNameMax; ++length) {
    std::string ascii(length, 'x');
    std::string utf8;  // every other length
    while (length % 2 == 0 && utf8.size() < length) utf8 += two_byte;
    for (const std::string& name : {ascii, utf8}) {
      if (name.empty()) continue;
      SCOPED_TRACE(name.size());
      const std::string c = CompanionName(name, ".vrix-XXXXXX");
      ASSERT_LE(c.size(), kNameMax);
      EXPECT_EQ(c[0], '.');
      EXPECT_EQ(c.substr(c.size() - 12), ".vrix-XXXXXX");
      EXPECT_EQ(c.size() <= kNameMax && 1 + name.size() + 12 <= kNameMax,
                c == "." + name + ".vrix-XXXXXX");
      EXPECT_TRUE(seen.insert(c).second) << "two names share " << c;
      // The file system is the judge of what fits.
      const int made = ::openat(fd, c.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      EXPECT_GE(made, 0) << std::strerror(errno);
      if (made >= 0) ::close(made);
      if (name == utf8 && c != "." + name + ".vrix-XXXXXX") {
        const std::string kept = c.substr(1, c.find('~') - 1);
        EXPECT_EQ(kept.size() % 2, 0u) << "a character cut in two";
      }
    }
  }
  ::close(fd);
  // Long names alike but for their last byte get names of their own, the
  // same on every call.
  const std::string a = std::string(254, 'q') + "a", b = std::string(254, 'q') + "b";
  EXPECT_NE(CompanionName(a, ".vrix-upload"), CompanionName(b, ".vrix-upload"));
  EXPECT_EQ(CompanionName(a, ".vrix-upload"), CompanionName(a, ".vrix-upload"));
}

TEST(UploadFileSource, RefusesWhatIsNoRegularFileAndAFileLongerThanItsSize) {
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string file = dir.WriteFile("file", "0123456789");
  const std::string link = dir.path() + "/link";
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  vrixsdk::Status status;
  // No writer: an open that blocked would never come back.
  EXPECT_FALSE(vrixsdk::OpenUploadFile(fifo, &status));
  EXPECT_EQ(status.message(), fifo + " is a FIFO, not a regular file");
  {
    // A writer is there: still refused, and nothing was read from it.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "x", 1), 1);
    EXPECT_FALSE(vrixsdk::OpenUploadFile(fifo, &status));
    char back;
    ::fcntl(writer, F_SETFL, O_NONBLOCK);
    EXPECT_EQ(::read(writer, &back, 1), 1) << "the byte is still in the FIFO";
    ::close(writer);
  }
  EXPECT_FALSE(vrixsdk::OpenUploadFile(dir.path(), &status));
  EXPECT_EQ(status.message(), dir.path() + " is a directory, not a regular file");
  EXPECT_FALSE(vrixsdk::OpenUploadFile(link, &status, false));
  EXPECT_TRUE(Contains(status.message(), "symbolic link")) << status.message();

  auto source = vrixsdk::OpenUploadFile(link, &status);
  ASSERT_TRUE(source) << status.message();
  EXPECT_EQ(source->size(), 10u);
  std::string bytes;
  ASSERT_TRUE(source->ReadAt(3, 4, &bytes).ok());
  EXPECT_EQ(bytes, "3456");
  vrixsdk::Status short_read = source->ReadAt(8, 4, &bytes);
  EXPECT_FALSE(short_read.ok());
  EXPECT_TRUE(Contains(short_read.message(), "changed while it was read")) << short_read.message();
  EXPECT_TRUE(source->CheckUnchanged().ok());

  // procfs gives size 0 and then yields its text.
  auto proc = vrixsdk::OpenUploadFile("/proc/self/status", &status);
  ASSERT_TRUE(proc) << status.message();
  EXPECT_EQ(proc->size(), 0u);
  vrixsdk::Status changed = proc->CheckUnchanged();
  EXPECT_FALSE(changed.ok());
  EXPECT_TRUE(Contains(changed.message(), "changed while it was read")) << changed.message();
}

TEST(LocalTarget, AFifoCannotTakeBytesBackAndAFileIsReplacedOnlyByAFile) {
  TempDir dir;
  std::string error;
  // A FIFO with a reader (this test) is written in place; after bytes went
  // out a second attempt would repeat them, so it is refused.
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  {
    auto target = LocalTarget::ForPath(fifo, &error);
    ASSERT_TRUE(target) << error;
    ASSERT_TRUE(target->Open(&error)) << error;
    EXPECT_TRUE(target->Rewind(0, &error)) << error;
    ASSERT_EQ(::write(target->fd(), "abc", 3), 3);
    EXPECT_FALSE(target->Rewind(3, &error));
    EXPECT_TRUE(Contains(error, "cannot take them back")) << error;
    EXPECT_TRUE(target->Finish(&error)) << error;
  }
  char got[8];
  EXPECT_EQ(::read(reader, got, sizeof got), 3);
  ::close(reader);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"fifo"});

  // A file: the temporary file goes when the download does not finish.
  const std::string file = dir.path() + "/file";
  {
    auto target = LocalTarget::ForPath(file, &error);
    ASSERT_TRUE(target) << error;
    ASSERT_TRUE(target->Open(&error)) << error;
    EXPECT_EQ(Entries(dir.path()).size(), 2u);
    EXPECT_TRUE(Contains(target->WritePath(), dir.path() + "/.file.vrix-"));
  }
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"fifo"});

  // A link that took the name while the bytes came is not replaced.
  const std::string elsewhere = dir.WriteFile("elsewhere", "keep");
  {
    auto target = LocalTarget::ForPath(file, &error);
    ASSERT_TRUE(target) << error;
    ASSERT_TRUE(target->Open(&error)) << error;
    ASSERT_EQ(::write(target->fd(), "new", 3), 3);
    ASSERT_EQ(::symlink(elsewhere.c_str(), file.c_str()), 0);
    EXPECT_FALSE(target->Finish(&error));
    EXPECT_TRUE(Contains(error, "symbolic link; not replaced")) << error;
  }
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"elsewhere", "fifo", "file"}));
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(vrixtest::ReadWholeFile(elsewhere), "keep");
}

TEST(LocalTarget, FoldersBelowARootAreWalkedWithoutFollowingLinks) {
  TempDir dir, outside;
  const int root = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(root, 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), (dir.path() + "/link").c_str()), 0);
  dir.WriteFile("file", "x");
  struct Case {
    const char* relative;
    const char* message;  // empty: opens
  };
  const Case cases[] = {
      {"", ""},
      {"a/b/c", ""},  // made one by one
      {"a/b", ""},
      {"link", "link is a symbolic link; not followed"},
      {"link/x", "link is a symbolic link; not followed"},
      {"a/b/c/../../../link", "a/b/c/..: [a/b/c/../../../link] does not stay below"},
      {"a//b", "a/: [a//b] does not stay below"},
      {"file/x", "file is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    std::string error;
    const int fd = OpenFolderBelow(root, dir.path(), c.relative, &error);
    if (*c.message == '\0') {
      ASSERT_GE(fd, 0) << error;
      struct stat want, got;
      ASSERT_EQ(::stat((dir.path() + "/" + c.relative).c_str(), &want), 0);
      ASSERT_EQ(::fstat(fd, &got), 0);
      EXPECT_EQ(want.st_ino, got.st_ino);
      ::close(fd);
    } else {
      EXPECT_EQ(fd, -1);
      EXPECT_TRUE(Contains(error, dir.path() + "/" + c.message)) << error;
    }
  }
  EXPECT_TRUE(Entries(outside.path()).empty()) << "nothing made through the link";

  // A name in a folder handle: only a missing or regular file is taken.
  ASSERT_EQ(::mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
  for (const char* name : {"link", "fifo", "a", "..", "a/b"}) {
    SCOPED_TRACE(name);
    std::string error;
    EXPECT_FALSE(LocalTarget::InFolder(::dup(root), name, dir.path() + "/" + name, &error));
    EXPECT_TRUE(Contains(error, "; not replaced") || Contains(error, "; not written")) << error;
  }
  for (const char* name : {"file", "new"}) {
    std::string error;
    EXPECT_TRUE(LocalTarget::InFolder(::dup(root), name, dir.path() + "/" + name, &error)) << error;
  }
  ::close(root);
}

TEST(LocalTree, ListsInByteOrderAndNamesWhatItCannotSend) {
  TempDir dir;
  fs::create_directories(dir.path() + "/b/inner");
  fs::create_directories(dir.path() + "/a");
  for (const char* f : {"z", "b/inner/y", "b/x", "a/w"}) dir.WriteFile(f, f);
  ASSERT_EQ(::symlink("..", (dir.path() + "/b/up").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir.path() + "/a/fifo").c_str(), 0600), 0);
  LocalTree tree;
  std::string error;
  ASSERT_TRUE(ListLocalTree(dir.path(), &tree, &error)) << error;
  EXPECT_EQ(tree.dirs, (std::vector<std::string>{"a", "b", "b/inner"}));
  EXPECT_EQ(tree.files, (std::vector<std::string>{"a/w", "b/inner/y", "b/x", "z"}));
  ASSERT_EQ(tree.failures.size(), 2u);
  EXPECT_EQ(tree.failures[0].path, "a/fifo");
  EXPECT_EQ(tree.failures[0].cause, "is a FIFO, not a regular file or folder");
  EXPECT_EQ(tree.failures[1].path, "b/up");
  EXPECT_EQ(tree.failures[1].cause, "is a symbolic link; not followed");

  EXPECT_FALSE(ListLocalTree(dir.path() + "/z", &tree, &error));
  EXPECT_TRUE(Contains(error, "Not a directory")) << error;
}

}  // namespace
}  // namespace vrixcli

// Replacing a local file whole: the bytes land or nothing changes, a link
// planted at the target is replaced and never written through, and a
// folder that refuses or runs out of room leaves the target as it was and
// no temporary file behind.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "temp_dir.h"
#include "vrixsdk/atomic_file.h"

namespace {

using vrixsdk::AtomicFile;
using vrixsdk::WriteFileAtomically;
using vrixtest::ReadWholeFile;
using vrixtest::TempDir;

std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Runs `body` in a child process and returns its exit status (-1 when it
// did not exit by itself), so a limit or an identity it takes on stays
// there.
int InChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(AtomicFile, WritesAndReplacesWithTheModeAsked) {
  TempDir dir;
  const std::string path = dir.path() + "/settings.ini";
  struct Case {
    const char* name;
    std::string bytes;
    unsigned mode;
  } cases[] = {{"new file", "first\n", 0600}, {"replaced", "second, longer\n", 0640},
               {"emptied", "", 0600}, {"with NULs", std::string("a\0b", 3), 0644}};
  const mode_t old_mask = ::umask(077);  // the mode is as given, whatever the umask
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    ASSERT_TRUE(WriteFileAtomically(path, c.bytes, c.mode, &why)) << why;
    EXPECT_EQ(ReadWholeFile(path), c.bytes);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"settings.ini"});
  }
  ::umask(old_mask);
}

TEST(AtomicFile, APlantedLinkIsReplacedNeverWrittenThrough) {
  TempDir dir;
  TempDir elsewhere;
  const std::string victim = elsewhere.WriteFile("victim", "keep me\n");
  const std::string path = dir.path() + "/checkpoint";
  ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
  // A dangling link too: following it would create a file elsewhere.
  const std::string dangling = dir.path() + "/config";
  const std::string would_be = elsewhere.path() + "/made";
  ASSERT_EQ(::symlink(would_be.c_str(), dangling.c_str()), 0);
  for (const std::string& target : {path, dangling}) {
    SCOPED_TRACE(target);
    std::string why;
    ASSERT_TRUE(WriteFileAtomically(target, "new\n", 0600, &why)) << why;
    struct stat st;
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "still a link";
    EXPECT_EQ(ReadWholeFile(target), "new\n");
  }
  EXPECT_EQ(ReadWholeFile(victim), "keep me\n");
  EXPECT_FALSE(std::filesystem::exists(would_be));
  EXPECT_EQ(NamesIn(elsewhere.path()), std::set<std::string>{"victim"});
}

// Every way the write can fail: the target keeps its bytes, the folder
// holds nothing new, and the cause is told.
TEST(AtomicFile, AFailureLeavesTheTargetAndNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir.WriteFile("state", "old\n");
  const std::string big(64 * 1024, 'x');
  struct Case {
    const char* name;
    std::function<int()> body;  // in a child: 0 when the write failed with the cause
  } cases[] = {
      {"the folder is read-only",
       [&] {
         // Root writes anywhere: the child gives that up first.
         if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 10;
         std::string why;
         if (WriteFileAtomically(path, "new\n", 0600, &why)) return 11;
         return why.find("Permission denied") != std::string::npos &&
                        why.find(path) != std::string::npos
                    ? 0
                    : 12;
       }},
      {"the disk is full",
       [&] {
         // A file size limit fails the write as a full disk does, partway.
         ::signal(SIGXFSZ, SIG_IGN);
         const rlimit limit{1000, 1000};
         if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
         std::string why;
         if (WriteFileAtomically(path, big, 0600, &why)) return 11;
         return why.find("cannot write") != std::string::npos ? 0 : 12;
       }},
      {"the check before the rename refuses",
       [&] {
         std::string why;
         if (WriteFileAtomically(path, "new\n", 0600, &why, [](std::string* refused) {
               *refused = "it changed meanwhile";
               return false;
             })) {
           return 11;
         }
         return why == "it changed meanwhile" ? 0 : 12;
       }},
  };
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // searchable by the child
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "the folder is read-only") {
      ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    }
    EXPECT_EQ(InChild(c.body), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    EXPECT_EQ(ReadWholeFile(path), "old\n");
    EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"state"});
  }
  // A folder that is not there: nothing is made.
  std::string why;
  EXPECT_FALSE(WriteFileAtomically(dir.path() + "/missing/state", "x", 0600, &why));
  EXPECT_NE(why.find("No such file or directory"), std::string::npos) << why;
  EXPECT_FALSE(WriteFileAtomically(dir.path() + "/", "x", 0600, &why));
  EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"state"});
}

TEST(AtomicFile, WrittenInStepsOnlyACommitPutsItInPlace) {
  TempDir dir;
  const std::string path = dir.WriteFile("download", "before\n");
  std::string why;
  {
    AtomicFile file;
    ASSERT_TRUE(file.Open(path, 0600, &why)) << why;
    ASSERT_TRUE(file.Write("half of a first try", &why)) << why;
    EXPECT_EQ(ReadWholeFile(path), "before\n");  // nothing shows before the commit
    EXPECT_EQ(NamesIn(dir.path()).size(), 2u);
  }
  // Dropped without a commit: gone, and the target as it was.
  EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"download"});
  EXPECT_EQ(ReadWholeFile(path), "before\n");

  AtomicFile file;
  ASSERT_TRUE(file.Open(path, 0600, &why)) << why;
  ASSERT_TRUE(file.Write("a first try that broke off", &why)) << why;
  ASSERT_TRUE(file.Restart(&why)) << why;
  ASSERT_TRUE(file.Write("after", &why)) << why;
  ASSERT_TRUE(file.Write(" the restart\n", &why)) << why;
  ASSERT_TRUE(file.Commit(&why)) << why;
  EXPECT_EQ(ReadWholeFile(path), "after the restart\n");
  EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"download"});
  EXPECT_FALSE(file.Write("more", &why)) << "committed: nothing more is written";
}

}  // namespace

// The INI store: what the reader accepts, what the writer emits, and that a
// failed write leaves the old file intact.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "ini_parser.h"
#include "temp_dir.h"

namespace {

using Store = std::map<std::string, std::map<std::string, std::string>>;

// Gathers every listed section through getSection into ordered maps, so comparisons ignore the
// order sections were read in; a listed name that getSection cannot find fails the test.
Store Dump(Comm_Config& config) {
  Store store;
  std::vector<std::string> names;
  config.getSectionList(names);
  for (const auto& name : names) {
    Comm_Config::ConfigType section;
    EXPECT_EQ(0, config.getSection(name, section));
    store[name] = section;
  }
  return store;
}

// store is the whole content after Init, checked on failure too, where it shows what was kept.
struct LoadCase {
  const char* name;
  std::string text;
  int result;
  Store store;
};

TEST(CommConfigLoad, ReaderRules) {
  // line1023 is 2 + 1021 = 1023 characters and loads whole; line1024 stops the load at that line,
  // yet Init still returns 0 and only the lines before it remain.
  const std::string line1023 = "k=" + std::string(1021, 'v');
  const std::string line1024 = "k=" + std::string(1022, 'v');
  // Spaces around keys, values and headers are trimmed, tabs are not; a comment is ';' or '#' at
  // the first character only; a line holding '[' is a header even with '=' or a leading ';'. A
  // header replaces an earlier section of that name. A section is stored only when the next header
  // or the end comes, so an unclosed '[' returns -1 without [b], and an empty name survives only
  // when another header follows.
  const LoadCase cases[] = {
      {"empty file", "", 0, {}},
      {"plain", "[a]\nx=1\ny = 2 \n", 0, {{"a", {{"x", "1"}, {"y", "2"}}}}},
      {"crlf like lf", "[a]\r\nx=1\r\n\r\n[b]\r\ny=2\r\n", 0,
       {{"a", {{"x", "1"}}}, {"b", {{"y", "2"}}}}},
      {"one carriage return removed, inner kept", "[a]\nx=1\r\r\ny=a\rb\n", 0,
       {{"a", {{"x", "1\r"}, {"y", "a\rb"}}}}},
      {"tabs stay part of key and value", "[a]\nk\t=\tv\n", 0, {{"a", {{"k\t", "\tv"}}}}},
      {"spaces around brackets ignored, inside kept", "  [ a ]  \nx=1\n[a]\ny=2\n", 0,
       {{" a ", {{"x", "1"}}}, {"a", {{"y", "2"}}}}},
      {"comments only at first character", "[a]\n;x=1\n  #y=2\nz=3;4#5\n\t;w=6\n", 0,
       {{"a", {{"z", "3;4#5"}, {"\t;w", "6"}}}}},
      {"pairs before first section dropped", "x=1\n[a]\ny=2\n", 0, {{"a", {{"y", "2"}}}}},
      {"repeated section replaces", "[a]\nx=1\n[b]\nz=1\n[a]\ny=2\n", 0,
       {{"a", {{"y", "2"}}}, {"b", {{"z", "1"}}}}},
      {"later key replaces", "[a]\nx=1\nx=2\n", 0, {{"a", {{"x", "2"}}}}},
      {"empty key and value", "[a]\n=v\nk=\n", 0, {{"a", {{"", "v"}, {"k", ""}}}}},
      {"value split at first equals", "[a]\nk=v=w\n", 0, {{"a", {{"k", "v=w"}}}}},
      {"line without marks ignored", "[a]\njust text\n   \n", 0, {{"a", {}}}},
      {"last bracket closes the name", "[a]]x\nk=v\n", 0, {{"a]", {{"k", "v"}}}}},
      {"bracket before open bracket", "]x[ab\nk=v\n", 0, {{"ab", {{"k", "v"}}}}},
      {"pair with brackets starts a section", "[a]\nk=[b]\nx=1\n", 0,
       {{"a", {}}, {"b", {{"x", "1"}}}}},
      {"comment with brackets starts a section", "[a]\n;[c]\nx=1\n", 0,
       {{"a", {}}, {"c", {{"x", "1"}}}}},
      {"open bracket without close fails, earlier kept", "[a]\nx=1\n[b]\ny=2\nk=[oops\n[c]\n", -1,
       {{"a", {{"x", "1"}}}}},
      {"empty section name dropped at the end", "[a]\nx=1\n[]\ny=2\n", 0, {{"a", {{"x", "1"}}}}},
      {"empty section name kept when followed", "[]\ny=2\n[a]\n", 0,
       {{"", {{"y", "2"}}}, {"a", {}}}},
      {"last line needs no line feed", "[a]\nx=1", 0, {{"a", {{"x", "1"}}}}},
      {"text after NUL ignored", std::string("[a]\nx=1\0zz\n\0y=2\n", 16), 0, {{"a", {{"x", "1"}}}}},
      {"1023 characters read", "[a]\n" + line1023 + "\n", 0,
       {{"a", {{"k", std::string(1021, 'v')}}}}},
      {"1024 characters end the load", "[a]\nx=1\n" + line1024 + "\ny=2\n[b]\nz=3\n", 0,
       {{"a", {{"x", "1"}}}}},
  };
  // Each case gets a fresh directory and store, so no case sees another's sections.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vrixtest::TempDir dir;
    Comm_Config config(dir.WriteFile("c.ini", c.text));
    EXPECT_EQ(c.result, config.Init());
    EXPECT_EQ(c.store, Dump(config));
  }
}

// A second Init on one object merges: the new file replaces section b and leaves section a from
// the first load.
TEST(CommConfigLoad, MissingFileFailsAndSecondLoadMerges) {
  vrixtest::TempDir dir;
  Comm_Config missing(dir.path() + "/none.ini");
  EXPECT_EQ(-1, missing.Init());

  std::string path = dir.WriteFile("c.ini", "[a]\nx=1\n[b]\ny=1\n");
  Comm_Config config(path);
  ASSERT_EQ(0, config.Init());
  dir.WriteFile("c.ini", "[b]\ny=2\n");
  ASSERT_EQ(0, config.Init());
  EXPECT_EQ((Store{{"a", {{"x", "1"}}}, {"b", {{"y", "2"}}}}), Dump(config));
}

// ReadItem returns 0 with the default when the section or item is missing, but an empty value
// counts as present.
TEST(CommConfigRead, ItemsSectionsAndDefaults) {
  vrixtest::TempDir dir;
  Comm_Config config(dir.WriteFile("c.ini", "[a]\nk=v\ne=\n"));
  ASSERT_EQ(0, config.Init());
  std::string value = "untouched";
  EXPECT_EQ(0, config.ReadItem("a", "k", "d", value));
  EXPECT_EQ("v", value);
  EXPECT_EQ(0, config.ReadItem("a", "e", "d", value));
  EXPECT_EQ("", value);
  EXPECT_EQ(0, config.ReadItem("a", "missing", "d", value));
  EXPECT_EQ("d", value);
  EXPECT_EQ(0, config.ReadItem("nosec", "k", "d2", value));
  EXPECT_EQ("d2", value);

  Comm_Config::ConfigType section{{"keep", "me"}};
  // A failing getSection returns -1 and leaves the map it was given as it was.
  EXPECT_EQ(-1, config.getSection("nosec", section));
  EXPECT_EQ((Comm_Config::ConfigType{{"keep", "me"}}), section);

  std::vector<std::string> names{"already"};
  // getSectionList appends to the vector instead of clearing it.
  EXPECT_EQ(0, config.getSectionList(names));
  EXPECT_EQ((std::vector<std::string>{"already", "a"}), names);
  EXPECT_EQ(dir.path() + "/c.ini", config.FileName());

  Comm_Config copy("other");
  // Assignment carries both the file name and the loaded sections.
  copy = config;
  EXPECT_EQ(config.FileName(), copy.FileName());
  EXPECT_EQ(Dump(config), Dump(copy));
}

// Each WriteItem writes the whole store back: comments, blank lines and surrounding spaces are
// gone, and sections and keys come in byte order, so "B" before "a" before "b" and "Y" before "z".
// dumpinfo prints the same text to stdout.
TEST(CommConfigWrite, ByteOrderAndRoundTrip) {
  vrixtest::TempDir dir;
  std::string path = dir.WriteFile("c.ini", "; comment\n\n[b]\n z = 1 \nY=2\n[B]\n[a]\nk=v\n");
  Comm_Config config(path);
  ASSERT_EQ(0, config.Init());
  ASSERT_EQ(0, config.WriteItem("a", "A", "x y"));
  ASSERT_EQ(0, config.WriteItem("new", "k", ""));
  const std::string expected = "[B]\n[a]\nA=x y\nk=v\n[b]\nY=2\nz=1\n[new]\nk=\n";
  EXPECT_EQ(expected, vrixtest::ReadWholeFile(path));

  Comm_Config reread(path);
  ASSERT_EQ(0, reread.Init());
  EXPECT_EQ(Dump(config), Dump(reread));

  testing::internal::CaptureStdout();
  config.dumpinfo();
  EXPECT_EQ(expected, testing::internal::GetCapturedStdout());
}

TEST(CommConfigWrite, KeepsPermissionBitsAndCreatesMissingFile) {
  vrixtest::TempDir dir;
  std::string path = dir.WriteFile("c.ini", "[a]\nx=1\n");
  ASSERT_EQ(0, ::chmod(path.c_str(), 0640));
  Comm_Config config(path);
  ASSERT_EQ(0, config.Init());
  ASSERT_EQ(0, config.WriteItem("a", "y", "2"));
  struct stat st;
  ASSERT_EQ(0, ::stat(path.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);

  // Without Init, WriteItem creates the file, which then holds only the item written.
  Comm_Config fresh(dir.path() + "/new.ini");
  EXPECT_EQ(0, fresh.WriteItem("s", "k", "v"));
  EXPECT_EQ("[s]\nk=v\n", vrixtest::ReadWholeFile(dir.path() + "/new.ini"));
}

// Runs `body` in a child process and returns its exit status; used where the
// failure needs process-wide settings (a user id, a file size limit).
template <typename Body>
int InChild(Body body) {
  // The child leaves through _exit with the body's result, skipping exit handlers and stdio
  // flushes shared with the parent; a child ended by a signal reports 100.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(CommConfigWrite, FailedWriteLeavesOldFileIntact) {
  const std::string original = "[a]\nx=1\n";
  struct Case {
    const char* name;
    bool size_limit;  // a write that breaks off part-way, else a folder we cannot write
  } cases[] = {{"folder without write permission", false}, {"write breaks off part-way", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vrixtest::TempDir dir;
    std::string path = dir.WriteFile("c.ini", original);
    ASSERT_EQ(0, ::chmod(path.c_str(), 0644));
    // The child returns 0 only when WriteItem reports -1; 2 and 3 mark a setup step that failed.
    int status = InChild([&]() {
      Comm_Config config(path);
      if (config.Init() != 0) return 2;
      // Root ignores the folder's permission bits, hence the switch to uid and gid 65534; the
      // group is changed first, as a process that gave up root can no longer change it.
      if (c.size_limit) {
        ::signal(SIGXFSZ, SIG_IGN);
        // A 4-byte size limit lets the 100-byte value through only part-way; with SIGXFSZ ignored
        // the write fails with an error instead of ending the child.
        struct rlimit rl = {4, 4};
        ::setrlimit(RLIMIT_FSIZE, &rl);
      } else if (::geteuid() == 0) {
        // root writes anywhere: drop to an unprivileged user first.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 3;
      } else {
        ::chmod(dir.path().c_str(), 0555);
      }
      int result = config.WriteItem("a", "y", std::string(100, 'v'));
      return result == -1 ? 0 : 1;
    });
    EXPECT_EQ(0, status);
    // The file keeps its original bytes under both ways of failing.
    EXPECT_EQ(original, vrixtest::ReadWholeFile(path));
    // No temporary file is left behind.
    int entries = 0;
    for (auto it = std::filesystem::directory_iterator(dir.path());
         it != std::filesystem::directory_iterator(); ++it) {
      ++entries;
    }
    EXPECT_EQ(1, entries);
  }
}

// Paths that are not regular files fail at once with the load error and
// leave the store as it was. Each load runs in a child process with an alarm,
// so a load that blocks (a FIFO without a writer) fails the test instead of
// hanging it.
TEST(CommConfigLoad, NonRegularPathsFailAtOnce) {
  // Opened as files these paths would block, never end or read as empty; /dev/null would load like
  // the empty-file case and return 0, so its -1 shows the path's type is refused. The child
  // returns 2 when Init does not fail and 3 when a section was loaded; one ended by the alarm
  // reports 100.
  vrixtest::TempDir dir;
  const std::string fifo = dir.path() + "/fifo.ini";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  const std::string folder = dir.path() + "/folder.ini";
  ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
  const std::string link_to_fifo = dir.path() + "/link.ini";
  ASSERT_EQ(0, ::symlink(fifo.c_str(), link_to_fifo.c_str()));
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {
      {"FIFO without a writer", fifo},
      {"link to a FIFO", link_to_fifo},
      {"directory", folder},
      {"endless character device", "/dev/zero"},
      {"empty character device", "/dev/null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int status = InChild([&]() {
      ::alarm(10);  // a blocked load ends the child with SIGALRM
      Comm_Config config(c.path);
      if (config.Init() != -1) return 2;
      return Dump(config).empty() ? 0 : 3;
    });
    EXPECT_EQ(0, status);
  }
}

// The check follows links: a link to a FIFO is refused, a link to a regular file loads.
TEST(CommConfigLoad, LinkToRegularFileLoads) {
  vrixtest::TempDir dir;
  const std::string real = dir.WriteFile("real.ini", "[a]\nx=1\n");
  const std::string link = dir.path() + "/link.ini";
  ASSERT_EQ(0, ::symlink(real.c_str(), link.c_str()));
  Comm_Config config(link);
  ASSERT_EQ(0, config.Init());
  EXPECT_EQ((Store{{"a", {{"x", "1"}}}}), Dump(config));
}

// A value or key ending in a carriage return keeps it through a write and a
// reload: the reader drops one carriage return at a line's end, so the
// writer ends such a line with CRLF; every other line keeps its bare LF.
TEST(CommConfigWrite, CarriageReturnsSurviveWriteAndReload) {
  // line is what WriteItem writes after the header: one extra CR before the LF only when the value
  // ends in CR; a key ending in CR is followed by '=' and needs none.
  struct Case {
    const char* name;
    std::string key, value;
    std::string line;  // the pair's line as written
  } cases[] = {
      {"value ending in CR", "k", "v\r", "k=v\r\r\n"},
      {"value of one CR", "k", "\r", "k=\r\r\n"},
      {"value ending in two CRs", "k", "v\r\r", "k=v\r\r\r\n"},
      {"CR inside a value", "k", "a\rb", "k=a\rb\n"},
      {"key ending in CR, empty value", "k\r", "", "k\r=\n"},
      {"plain value", "k", "v", "k=v\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vrixtest::TempDir dir;
    const std::string path = dir.path() + "/c.ini";
    Comm_Config config(path);
    ASSERT_EQ(0, config.WriteItem("a", c.key, c.value));
    EXPECT_EQ("[a]\n" + c.line, vrixtest::ReadWholeFile(path));
    Comm_Config reread(path);
    ASSERT_EQ(0, reread.Init());
    // The reread store equals the pair written: "k=v\r\r\n" loses one CR and reads "v\r".
    EXPECT_EQ((Store{{"a", {{c.key, c.value}}}}), Dump(reread));
  }
  // The case as found in a file: "k=v\r\r\n" reads "v\r" and stays so.
  vrixtest::TempDir dir;
  const std::string path = dir.WriteFile("c.ini", "[a]\nk=v\r\r\n");
  Comm_Config config(path);
  ASSERT_EQ(0, config.Init());
  // An unrelated write rewrites every line, and the value read from the file keeps its CR.
  ASSERT_EQ(0, config.WriteItem("a", "x", "1"));
  Comm_Config reread(path);
  ASSERT_EQ(0, reread.Init());
  EXPECT_EQ((Store{{"a", {{"k", "v\r"}, {"x", "1"}}}}), Dump(reread));
}

}  // namespace

// vrix sync, --dry-run, --include/--exclude, --shard and the summary line,
// end to end against the emulator as a user types them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "cli_env.h"

namespace clitest {
namespace {

using vrixtest::ProcessResult;
namespace fs = std::filesystem;

// Splits on '\n' with getline, so a trailing newline adds no empty entry but blank lines inside
// do: "a\n\nb\n" gives {"a", "", "b"}, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A multiset drops the order, which may vary between runs, but keeps duplicates, so a line printed
// twice does not match one expected line.
std::multiset<std::string> LineSet(const std::string& text) {
  const std::vector<std::string> lines = Lines(text);
  return {lines.begin(), lines.end()};
}

// The stream is a temporary, so it is flushed and closed at the end of its statement, before the
// times are set; a later write would move the modification time away from `mtime`.
void WriteLocal(const std::string& path, const std::string& content, std::int64_t mtime) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  // The first entry is the access time and the second the modification time; both get whole
  // seconds with zero nanoseconds, so tests can compare them to plain integers.
  const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The inode is part of equality, so a file that was replaced by a rename compares unequal even
// when its content and time are unchanged.
struct LocalFile {
  std::string content;
  std::int64_t mtime;
  ino_t inode;
  bool operator==(const LocalFile& o) const {
    return content == o.content && mtime == o.mtime && inode == o.inode;
  }
};

// Every regular file below `root`, by relative path.
std::map<std::string, LocalFile> LocalState(const std::string& root) {
  std::map<std::string, LocalFile> out;
  // A root that does not exist yet gives an empty map instead of an iterator error.
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Symbolic links are skipped, so a link in the tree never appears in the state and its target
    // is never read.
    if (e.is_symlink() || !e.is_regular_file()) continue;
    struct stat st;
    ::lstat(e.path().c_str(), &st);
    // Keys are relative to `root`, such as "d/b.txt" for root/d/b.txt.
    out[fs::relative(e.path(), root).string()] = {vrixtest::ReadWholeFile(e.path().string()),
                                                  static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                                  st.st_ino};
  }
  return out;
}

class CliSync : public CliBucketTest {
 protected:
  // Each test starts with no faults on the emulator; the tree folder is only named here, and
  // WriteLocal creates it on first use.
  void SetUp() override {
    CliBucketTest::SetUp();
    Emu().ClearFaults();
    local_ = dir_.path() + "/tree";
  }
  // `options` holds global options such as --jobs or --json, and `args` holds the command as
  // typed.
  ProcessResult Run(std::vector<std::string> options, const std::vector<std::string>& args) {
    return RunVrix(std::move(options), args);
  }
  // The raw "mtime" attribute of a remote file, as vrix stat --json keeps
  // it under "meta".
  std::string RemoteMtime(const std::string& path) {
    // A text search, not a JSON parse: it finds the first "mtime":" after "meta":{ and takes
    // everything up to the next quote, so …"meta":{"mtime":"1600000000"} gives "1600000000";
    // either key missing gives "".
    ProcessResult r = Run({"--json"}, {"stat", path});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    const std::size_t meta = r.out.find("\"meta\":{");
    if (meta == std::string::npos) return "";
    const std::string key = "\"mtime\":\"";
    const std::size_t at = r.out.find(key, meta);
    if (at == std::string::npos) return "";
    const std::size_t begin = at + key.size();
    return r.out.substr(begin, r.out.find('"', begin) - begin);
  }
  // Every file below `dir` of the bucket with its content.
  std::map<std::string, std::string> RemoteState(const std::string& dir) {
    // The paths come from vrix ls -R, but the contents are read straight from the emulator, so the
    // map shows the stored bytes, not what a download would produce.
    std::map<std::string, std::string> out;
    ProcessResult r = Run({}, {"ls", "-R", dir});
    for (const std::string& line : Lines(r.out)) {
      // Entries ending in '/' are folders; a listed path the emulator holds no file for is left
      // out.
      if (line.empty() || line.back() == '/') continue;
      if (auto content = Emu().FileContent(bucket_, line)) out[line] = *content;
    }
    return out;
  }
  // Counts requests, not files: a file sent in parts adds one per part, so the small files here
  // count once each.
  std::size_t Uploads() {
    return RequestsTo("/api/vrix_upload").size() + RequestsTo("/api/vrix_multipart_upload").size();
  }

  std::string local_;
};

TEST_F(CliSync, UpCopiesWhatIsMissingOrDifferentAndNothingTheSecondTime) {
  WriteLocal(local_ + "/a.txt", "aaa", 1600000000);
  WriteLocal(local_ + "/d/b.txt", "bb", 1600000100);
  WriteLocal(local_ + "/d/e/c.bin", "c", 1600000200);
  // Three files of 3, 2 and 1 bytes, hence "3 files, 6 B" in the summary.
  ProcessResult r = Run({"--jobs", "3"}, {"sync", local_, "vrix:/dst"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(RemoteState("/dst"), (std::map<std::string, std::string>{
                                     {"/dst/a.txt", "aaa"}, {"/dst/d/b.txt", "bb"},
                                     {"/dst/d/e/c.bin", "c"}}));
  EXPECT_EQ(RemoteMtime("/dst/a.txt"), "1600000000");
  EXPECT_EQ(RemoteMtime("/dst/d/e/c.bin"), "1600000200");
  EXPECT_NE(r.err.find("vrix: 3 files, 6 B in "), std::string::npos) << r.err;

  // Unchanged: nothing goes up (global options after the subcommand too).
  Emu().ClearLog();
  // Every file matches in size and time, so the second run must send nothing and report 0 files.
  r = Run({}, {"sync", local_, "vrix:/dst", "--jobs", "2"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(Uploads(), 0u);
  EXPECT_NE(r.err.find("vrix: 0 files, 0 B in "), std::string::npos) << r.err;

  // A new size, a new time with the same size, a new file; one untouched.
  WriteLocal(local_ + "/a.txt", "aaaa", 1600000000);
  WriteLocal(local_ + "/d/b.txt", "BB", 1600000999);
  WriteLocal(local_ + "/new", "n", 1600000000);
  Emu().ClearLog();
  r = Run({}, {"sync", local_, "vrix:/dst"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(Uploads(), 3u);
  EXPECT_EQ(RemoteState("/dst"), (std::map<std::string, std::string>{
                                     {"/dst/a.txt", "aaaa"}, {"/dst/d/b.txt", "BB"},
                                     {"/dst/d/e/c.bin", "c"}, {"/dst/new", "n"}}));
  EXPECT_EQ(RemoteMtime("/dst/d/b.txt"), "1600000999");

  // --size-only does not see a new time with the same size.
  WriteLocal(local_ + "/d/e/c.bin", "C", 1700000000);
  Emu().ClearLog();
  r = Run({}, {"sync", "--size-only", local_, "vrix:/dst"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(Uploads(), 0u);
  EXPECT_EQ(Emu().FileContent(bucket_, "/dst/d/e/c.bin"), std::optional<std::string>("c"));
  r = Run({}, {"sync", local_, "vrix:/dst"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(Emu().FileContent(bucket_, "/dst/d/e/c.bin"), std::optional<std::string>("C"));
}

TEST_F(CliSync, DownCopiesWhatIsMissingOrDifferentAndSetsTimes) {
  Emu().PutFile(bucket_, "/src/a.txt", "aaa");
  Emu().PutFile(bucket_, "/src/d/b.txt", "bb");
  // The mtime attribute set here is what sync down applies to the local copies, as checked below.
  ASSERT_EQ(Run({}, {"meta", "set", "/src/a.txt", "mtime=1600000000"}).exit_status, 0);
  ASSERT_EQ(Run({}, {"meta", "set", "/src/d/b.txt", "mtime=1600000100"}).exit_status, 0);
  ProcessResult r = Run({}, {"sync", "vrix:/src", local_, "--jobs", "2"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::map<std::string, LocalFile> state = LocalState(local_);
  ASSERT_EQ(state.size(), 2u);
  EXPECT_EQ(state["a.txt"].content, "aaa");
  EXPECT_EQ(state["a.txt"].mtime, 1600000000);
  EXPECT_EQ(state["d/b.txt"].content, "bb");
  EXPECT_EQ(state["d/b.txt"].mtime, 1600000100);
  // The two files hold 3 + 2 bytes.
  EXPECT_NE(r.err.find("vrix: 2 files, 5 B in "), std::string::npos) << r.err;

  // Unchanged: no file is replaced (a download renames a new inode in).
  r = Run({}, {"sync", "vrix:/src", local_});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // Equality includes the inode, so rewriting an unchanged file, even with the same bytes and
  // time, fails this check.
  EXPECT_EQ(LocalState(local_), state);
  EXPECT_NE(r.err.find("vrix: 0 files, 0 B in "), std::string::npos) << r.err;

  // Another time on the service, same size: copied; --size-only would not.
  ASSERT_EQ(Run({}, {"meta", "set", "/src/a.txt", "mtime=1600000555"}).exit_status, 0);
  Emu().PutFile(bucket_, "/src/d/b.txt", "bbb");  // a new size, no time
  // With --size-only, a.txt (new time, same size) must keep its old inode, while b.txt (size 2 to
  // 3) is copied.
  r = Run({}, {"sync", "--size-only", "vrix:/src", local_});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::map<std::string, LocalFile> after = LocalState(local_);
  EXPECT_EQ(after["a.txt"], state["a.txt"]);
  EXPECT_EQ(after["d/b.txt"].content, "bbb");
  // Without --size-only the new remote time alone causes a copy, which shows as the new time and a
  // new inode.
  r = Run({}, {"sync", "vrix:/src", local_});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  after = LocalState(local_);
  EXPECT_EQ(after["a.txt"].mtime, 1600000555);
  EXPECT_NE(after["a.txt"].inode, state["a.txt"].inode);
}

TEST_F(CliSync, DeleteRemovesOnlyWhatTheSourceLacksAndOnlyWhenAsked) {
  WriteLocal(local_ + "/keep", "k", 1600000000);
  Emu().PutFile(bucket_, "/dst/keep", "old");
  Emu().PutFile(bucket_, "/dst/extra", "x");
  Emu().PutFile(bucket_, "/dst/d/extra.log", "y");
  Emu().PutFile(bucket_, "/dst/d/extra.tmp", "z");

  ProcessResult r = Run({}, {"sync", local_, "vrix:/dst"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // FileContent yields a value only while the file exists, so this checks the extra file survived.
  EXPECT_TRUE(Emu().FileContent(bucket_, "/dst/extra")) << "never without --delete";

  // With --delete, the files the source lacks go, except d/extra.tmp, which the exclude keeps out
  // of the selection and therefore out of deletion; keep is overwritten with "k".
  r = Run({}, {"sync", "--delete", "--exclude", "**/*.tmp", local_, "vrix:/dst"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(RemoteState("/dst"), (std::map<std::string, std::string>{
                                     {"/dst/keep", "k"}, {"/dst/d/extra.tmp", "z"}}));

  // Down: local extras go, a symbolic link is not followed nor removed.
  const std::string outside = dir_.WriteFile("outside", "precious");
  WriteLocal(local_ + "/d/gone.txt", "g", 1600000000);
  ASSERT_EQ(::symlink(outside.c_str(), (local_ + "/link").c_str()), 0);
  r = Run({}, {"sync", "vrix:/dst", local_});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(fs::exists(local_ + "/d/gone.txt")) << "never without --delete";
  // After this run d/extra.tmp has come down from /dst, while d/gone.txt, which /dst lacks, must
  // be removed.
  r = Run({}, {"sync", "vrix:/dst", local_, "--delete"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::map<std::string, LocalFile> state = LocalState(local_);
  EXPECT_EQ(state.count("d/gone.txt"), 0u);
  EXPECT_EQ(state.count("keep"), 1u);
  EXPECT_EQ(state.count("d/extra.tmp"), 1u);
  EXPECT_TRUE(fs::is_symlink(local_ + "/link"));
  EXPECT_EQ(vrixtest::ReadWholeFile(outside), "precious");
}

TEST_F(CliSync, DryRunsChangeNothing) {
  WriteLocal(local_ + "/a", "a", 1600000000);
  WriteLocal(local_ + "/d/new", "n", 1600000000);
  WriteLocal(local_ + "/only-here", "h", 1600000000);
  Emu().PutFile(bucket_, "/r/a", "changed");
  Emu().PutFile(bucket_, "/r/only-there", "t");
  // Both sides are snapshotted once, so every case is compared against the same starting state.
  const std::map<std::string, std::string> remote = RemoteState("/r");
  const std::map<std::string, LocalFile> local = LocalState(local_);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::multiset<std::string> lines;
  };
  // Local has a, d/new and only-here, the service has a (different content) and only-there; the
  // sync cases add deletions of the side's extras, while put -r and get -r never delete.
  const Case cases[] = {
      {"sync up",
       {"sync", "--dry-run", "--delete", local_, "vrix:/r"},
       {"would upload " + local_ + "/a -> /r/a", "would upload " + local_ + "/d/new -> /r/d/new",
        "would upload " + local_ + "/only-here -> /r/only-here", "would delete /r/only-there"}},
      {"sync down",
       {"sync", "vrix:/r", local_, "--delete", "--dry-run"},
       {"would download /r/a -> " + local_ + "/a",
        "would download /r/only-there -> " + local_ + "/only-there",
        "would delete " + local_ + "/d/new", "would delete " + local_ + "/only-here"}},
      {"put -r",
       {"put", "-r", "--dry-run", local_, "/r"},
       {"would upload " + local_ + "/a -> /r/a", "would upload " + local_ + "/d/new -> /r/d/new",
        "would upload " + local_ + "/only-here -> /r/only-here"}},
      {"get -r",
       {"get", "-r", "--dry-run", "/r", local_},
       {"would download /r/a -> " + local_ + "/a",
        "would download /r/only-there -> " + local_ + "/only-there"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Emu().ClearLog();
    ProcessResult r = Run({}, c.args);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // Compared as multisets, so the lines may come in any order, but each must appear exactly as
    // many times as expected.
    EXPECT_EQ(LineSet(r.out), c.lines) << r.out;
    // No writing request of any kind may reach the emulator during a dry run.
    EXPECT_EQ(Uploads(), 0u);
    EXPECT_TRUE(RequestsTo("/api/vrix_delete_file").empty());
    EXPECT_TRUE(RequestsTo("/api/vrix_mkdir").empty());
    EXPECT_TRUE(RequestsTo("/api/vrix_set_meta").empty());
    EXPECT_EQ(RemoteState("/r"), remote);
    EXPECT_EQ(LocalState(local_), local);
  }
}

TEST_F(CliSync, RefusesUnusableArgumentsBeforeAnyRequest) {
  // Every argument list has at least three entries, so args[1] and args[2] in the failure message
  // are always valid.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"sync", "a", "b"}, {"sync", "vrix:/a", "vrix:/a/b"},
        {"copy", "vrix:/", "vrix://x"}, {"check", "vrix:bk/a/b", "vrix:bk/a"},
        {"sync", "vrix:/a/..", "b"}, {"sync", "vrix:", "b"}, {"sync", "vrix:/a", ""},
        {"sync", "--shard", "4/4", "a", "vrix:/b"}, {"put", "--include", "*", "a", "/b"},
        {"get", "/a", "b", "--shard", "0/2"}}) {
    Emu().ClearLog();
    ProcessResult r = Run({}, args);
    // Exit status 64 marks a refused command line; the empty request list below shows that the
    // refusal came before any request.
    EXPECT_EQ(r.exit_status, 64) << args[1] << " " << args[2] << ": " << r.err;
    EXPECT_TRUE(Emu().Requests().empty());
  }
}

// A small tree for the selection tests.
class CliSelect : public CliSync {
 protected:
  void SetUp() override {
    CliSync::SetUp();
    for (const char* p : {"/t/a.txt", "/t/b.log", "/t/d/c.txt", "/t/d/e/f.txt", "/t/d/e/g.bin",
                          "/t/k/h.txt"}) {
      // Each remote file holds its own path without "/t/", so /t/d/c.txt holds "d/c.txt"; the
      // local copy gets "x" at a fixed time under local_src().
      Emu().PutFile(bucket_, p, std::string(p).substr(3));
      WriteLocal(local_src() + std::string(p).substr(2), "x", 1600000000);
    }
  }
  // The same tree on the local side.
  std::string local_src() const { return dir_.path() + "/src"; }
};

TEST_F(CliSelect, FiltersChooseFilesInOrderForEveryCommand) {
  struct Case {
    std::vector<std::string> flags;
    std::set<std::string> files;  // below /t
  };
  const std::set<std::string> all = {"a.txt", "b.log", "d/c.txt", "d/e/f.txt", "d/e/g.bin",
                                     "k/h.txt"};
  const Case cases[] = {
      {{}, all},
      {{"--include", "*.txt"}, {"a.txt", "d/c.txt", "d/e/f.txt", "k/h.txt"}},  // any depth
      {{"--include", "/*.txt"}, {"a.txt"}},                                     // anchored
      {{"--include", "**.txt"}, {"a.txt", "d/c.txt", "d/e/f.txt", "k/h.txt"}},
      {{"--exclude", "d/**"}, {"a.txt", "b.log", "k/h.txt"}},
      {{"--exclude", "d/e/*", "--include", "d/**"}, {"d/c.txt"}},
      {{"--include", "d/**", "--exclude", "d/e/*"}, {"d/c.txt", "d/e/f.txt", "d/e/g.bin"}},
      {{"--exclude", "**/*.txt", "--exclude", "*.log"}, {"d/e/g.bin"}},
      {{"--include", "nothing"}, {}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& f : c.flags) shown += f + " ";
    SCOPED_TRACE(shown);
    std::set<std::string> expected_paths;
    for (const std::string& f : c.files) expected_paths.insert("/t/" + f);

    std::vector<std::string> args = {"ls", "-R", "/t"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    ProcessResult r = Run({}, args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::set<std::string> listed;
    for (const std::string& line : Lines(r.out)) {
      if (line.back() != '/') listed.insert(line);  // directories are listed only unfiltered
    }
    EXPECT_EQ(listed, expected_paths);

    args = {"count", "/t"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    r = Run({}, args);
    // count prints just the number of selected files and a newline.
    EXPECT_EQ(r.out, std::to_string(c.files.size()) + "\n") << r.err;

    args = {"urls", "/t"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    r = Run({}, args);
    // urls prints one line per selected file, so only the count is compared.
    EXPECT_EQ(Lines(r.out).size(), c.files.size()) << r.err;

    // get -r takes the same files, and put -r sends back the same.
    const std::string down = dir_.path() + "/down" + std::to_string(&c - cases);
    args = {"get", "-r", "/t", down};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    r = Run({"-q"}, args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::set<std::string> got;
    for (const auto& [rel, file] : LocalState(down)) got.insert(rel);
    EXPECT_EQ(got, c.files);

    const std::string up = "/up" + std::to_string(&c - cases);
    args = {"put", "-r", local_src(), up};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    r = Run({"-q"}, args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::set<std::string> sent;
    // Strips the "/upN/" prefix, so the remote paths compare with the relative names in c.files.
    for (const auto& [path, content] : RemoteState(up)) sent.insert(path.substr(up.size() + 1));
    EXPECT_EQ(sent, c.files);
  }
}

TEST_F(CliSelect, ASavedWalkGoesOnOnlyUnderItsOwnSelection) {
  // The walk fails at /t/k, leaving its checkpoint behind.
  vrixemu::Fault fault;
  // With 100 failing list replies at /t/k and --retries 0, the walk stops there with an error and
  // leaves a checkpoint.
  fault.api = "/api/vrix_list_file";
  fault.bucket = bucket_;
  fault.path = "/t/k";
  fault.count = 100;
  Emu().AddFault(fault);
  const std::string checkpoint = dir_.path() + "/walk.ckpt";
  ProcessResult r = Run({"--retries", "0"}, {"count", "/t", "--include", "**.txt", "--checkpoint",
                                             checkpoint, "--checkpoint-every", "0"});
  ASSERT_NE(r.exit_status, 0);
  ASSERT_TRUE(fs::exists(checkpoint)) << r.err;
  Emu().ClearFaults();
  for (const std::vector<std::string>& other :
       {std::vector<std::string>{}, {"--include", "*.txt"}, {"--exclude", "**.txt"}}) {
    std::vector<std::string> args = {"count", "/t", "--checkpoint", checkpoint};
    args.insert(args.end(), other.begin(), other.end());
    r = Run({}, args);
    EXPECT_EQ(r.exit_status, 64) << r.err;
    EXPECT_NE(r.err.find("belongs to 'vrix count --include **.txt'"), std::string::npos) << r.err;
  }
  // Run with the saved selection, the walk resumes and counts a.txt, d/c.txt, d/e/f.txt and
  // k/h.txt.
  r = Run({}, {"count", "/t", "--checkpoint", checkpoint, "--include", "**.txt"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "4\n");
}

TEST_F(CliSelect, FourShardsTogetherTakeEveryFileOnce) {
  for (int i = 0; i < 40; ++i) Emu().PutFile(bucket_, "/t/many/f" + std::to_string(i), "x");
  const std::vector<std::vector<std::string>> commands = {{"urls", "/t"}, {"ls", "-R", "/t"}};
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0]);
    ProcessResult whole = Run({}, command);
    ASSERT_EQ(whole.exit_status, 0) << whole.err;
    // URLs are compared without their query, which holds the time.
    auto path_of = [](const std::string& line) { return line.substr(0, line.find('?')); };
    std::multiset<std::string> all;
    for (const std::string& line : Lines(whole.out)) {
      if (line.back() != '/') all.insert(path_of(line));  // ls -R lists directories too
    }
    // 40 added files plus the 6 from SetUp.
    ASSERT_EQ(all.size(), 46u);
    std::multiset<std::string> joined;
    for (int i = 0; i < 4; ++i) {
      std::vector<std::string> args = command;
      args.insert(args.end(), {"--shard", std::to_string(i) + "/4"});
      ProcessResult part = Run({}, args);
      ASSERT_EQ(part.exit_status, 0) << part.err;
      const std::vector<std::string> lines = Lines(part.out);
      // A shard taking every file would pass the union check below, so each one must take fewer.
      EXPECT_LT(lines.size(), all.size()) << "shard " << i << " took everything";
      // Shard lines are not filtered for folders, so the equality also requires that a sharded ls
      // -R prints no folder lines; a file listed twice would break it too, since these are
      // multisets.
      for (const std::string& line : lines) joined.insert(path_of(line));
    }
    EXPECT_EQ(joined, all);
  }
  // sync down by shards fills one folder with the whole tree.
  for (int i = 0; i < 4; ++i) {
    // Four sharded runs into the same folder must together download all 46 files.
    ProcessResult r =
        Run({"-q"}, {"sync", "--shard", std::to_string(i) + "/4", "vrix:/t", local_});
    ASSERT_EQ(r.exit_status, 0) << r.err;
  }
  EXPECT_EQ(LocalState(local_).size(), 46u);
}

TEST_F(CliSync, SummaryLinesAndQuiet) {
  // 5 bytes with a fixed time, which put must store and get must restore.
  const std::string file = dir_.WriteFile("one", "12345");
  const struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  WriteLocal(local_ + "/x", "xy", 1600000000);
  WriteLocal(local_ + "/y", "z", 1600000000);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string line;  // what the summary starts with
    int status;
  };
  // The tree holds x (2 bytes) and y (1 byte). In the blocked case only y is written, giving "1
  // file, 1 B", one failure and status 1.
  const Case cases[] = {
      {"put", {"put", file, "/s/one"}, "vrix: 1 file, 5 B in ", 0},
      {"get", {"get", "/s/one", dir_.path() + "/back"}, "vrix: 1 file, 5 B in ", 0},
      {"put -r", {"put", "-r", local_, "/s/tree"}, "vrix: 2 files, 3 B in ", 0},
      {"get -r", {"get", "-r", "/s/tree", dir_.path() + "/tree2"}, "vrix: 2 files, 3 B in ", 0},
      {"get -r with a folder in a file's place",
       {"get", "-r", "/s/tree", dir_.path() + "/blocked"}, "vrix: 1 file, 1 B in ", 1},
      {"rm -r", {"rm", "-r", "/s/tree"}, "vrix: 2 files, 3 B in ", 0},
  };
  // A folder already sits where x would go, so writing x fails while y still succeeds.
  fs::create_directories(dir_.path() + "/blocked/x/inside");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = Run({}, c.args);
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    const std::vector<std::string> lines = Lines(r.err);
    ASSERT_FALSE(lines.empty());
    const std::string& last = lines.back();
    EXPECT_EQ(last.rfind(c.line, 0), 0u) << last;
    // The summary must end in ", 0 failed" or ", 1 failed", matching the status; min keeps the cut
    // valid when the line is shorter than the tail.
    const std::string tail = ", " + std::to_string(c.status) + " failed";  // one at most
    EXPECT_EQ(last.substr(last.size() - std::min(last.size(), tail.size())), tail) << last;
  }
  EXPECT_EQ(vrixtest::ReadWholeFile(dir_.path() + "/back"), "12345");
  // put stored the file's time, and get gave it back.
  EXPECT_EQ(RemoteMtime("/s/one"), "1500000000");
  // Keys are relative to dir_, so the downloaded file is "back".
  EXPECT_EQ(LocalState(dir_.path())["back"].mtime, 1500000000);
  // -q after the subcommand must leave standard error empty even though the upload succeeds.
  ProcessResult quiet = Run({}, {"put", file, "/s/two", "-q"});
  EXPECT_EQ(quiet.exit_status, 0);
  EXPECT_EQ(quiet.err, "");
  // A single file that fails, or a tree that cannot be listed, is told in
  // one line, without a summary.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"get", "/s/none", dir_.path() + "/none"},
        {"get", "-r", "/s/none", dir_.path() + "/none"}, {"rm", "-r", "/s/none"}}) {
    // Each of these must end with status 1 and a single line on standard error.
    ProcessResult failed = Run({}, args);
    EXPECT_EQ(failed.exit_status, 1);
    EXPECT_EQ(Lines(failed.err).size(), 1u) << failed.err;
  }
}

}  // namespace
}  // namespace clitest

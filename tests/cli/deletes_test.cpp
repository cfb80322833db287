// vrix end to end on what a production bucket must be able to trust: every
// remote path a command is given is checked before any request, the guard
// of the root holds for every spelling of it, and --dry-run shows what rm
// and bucket rm would remove, in order, without removing anything.
#include <sstream>

#include <gtest/gtest.h>
#include <json/json.h>

#include "cli_env.h"

namespace clitest {
namespace {

using vrixtest::ProcessResult;
using vrixtest::TempDir;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Requests that remove something: files, directories or buckets.
std::vector<vrixemu::RecordedRequest> Removals() {
  std::vector<vrixemu::RecordedRequest> out;
  for (const char* api : {"/api/vrix_delete_file", "/api/vrix_rmdir", "/api/vrix_delete_bucket"}) {
    for (auto& r : RequestsTo(api)) out.push_back(r);
  }
  return out;
}

class CliDeletes : public CliBucketTest {
 protected:
  // Faults and the request log are cleared after the base setup, so each test starts with no
  // injected failures and an empty log.
  void SetUp() override {
    CliBucketTest::SetUp();
    Emu().ClearFaults();
    Emu().ClearLog();
  }
  ProcessResult Run(const std::vector<std::string>& args) {
    // Each run passes --retries 2 and --no-progress ahead of the command's own arguments.
    return RunVrix({"--retries", "2", "--no-progress"}, args);
  }
  // A tree of more than a page per folder, and a sibling whose name starts
  // alike.
  void SeedTree() {
    // /t2/keep shares the prefix "/t" with the tree, so a removal of /t that matched by text
    // prefix rather than by folder would reach it.
    Emu().PutFile(bucket_, "/t/a", "1");
    Emu().PutFile(bucket_, "/t/sub/b", "2");
    for (const char* f : {"c", "d", "e", "f"}) Emu().PutFile(bucket_, std::string("/t/sub/deeper/") + f, f);
    Emu().MakeDir(bucket_, "/t/empty");
    Emu().PutFile(bucket_, "/t2/keep", "k");
    // The log is cleared last, so the seeding requests never count as requests made by a command.
    Emu().ClearLog();
  }
  // Checks a shallow file, the deepest file and the sibling only, not every seeded file.
  bool TreeIntact() {
    return Emu().FileContent(bucket_, "/t/a") == std::optional<std::string>("1") &&
           Emu().FileContent(bucket_, "/t/sub/deeper/f") == std::optional<std::string>("f") &&
           Emu().FileContent(bucket_, "/t2/keep") == std::optional<std::string>("k");
  }
};

TEST_F(CliDeletes, EveryRemotePathIsCheckedBeforeAnyRequest) {
  SeedTree();
  const std::string local_file = dir_.WriteFile("up.txt", "data");
  const std::string local_dir = dir_.path();
  struct Command {
    const char* name;   // as the refusal names it
    const char* label;  // the argument
    std::vector<std::string> args;  // "@" is the path under test
  };
  const Command commands[] = {
      {"mkdir", "PATH", {"mkdir", "@"}},
      {"mkdir", "PATH", {"mkdir", "-p", "@"}},
      {"rmdir", "PATH", {"rmdir", "@"}},
      {"rm", "PATH", {"rm", "@"}},
      {"rm", "PATH", {"rm", "-r", "--force", "@"}},
      {"rm", "PATH", {"rm", "-r", "--force", "/t2", "@"}},
      {"mv", "SRC", {"mv", "@", "/t2/moved"}},
      {"mv", "DST", {"mv", "/t2/keep", "@"}},
      {"stat", "PATH", {"stat", "@"}},
      {"meta set", "PATH", {"meta", "set", "@", "a=b"}},
      {"put", "REMOTE", {"put", local_file, "@"}},
      {"put", "REMOTE", {"put", "-r", local_dir, "@"}},
      {"get", "REMOTE", {"get", "@", local_dir + "/down"}},
      {"get", "REMOTE", {"get", "-r", "@", local_dir + "/down"}},
      {"ls", "PATH", {"ls", "-R", "@"}},
      {"du", "PATH", {"du", "@"}},
      {"count", "PATH", {"count", "@"}},
      {"urls", "PATH", {"urls", "@"}},
  };
  // Each entry is empty or holds a "." or ".." segment, whether absolute, relative or with doubled
  // slashes.
  const char* const refused[] = {"", ".", "..", "/.", "/..", "/t/..", "t/./a", "//t/../"};
  for (const Command& c : commands) {
    for (const char* bad : refused) {
      std::vector<std::string> args = c.args;
      for (auto& a : args) {
        // Every "@" in the argument list is replaced by the path under test.
        if (a == "@") a = bad;
      }
      SCOPED_TRACE(::testing::PrintToString(args));
      // Cleared per case, so the emptiness check below sees only this run's requests.
      Emu().ClearLog();
      ProcessResult r = Run(args);
      EXPECT_EQ(r.exit_status, 64) << r.err;
      EXPECT_EQ(r.out, "");
      // The reason is chosen from the path: "" gives "is empty"; otherwise ".." if the text
      // contains "..", else ".". For example, "t/./a" names ".", while "//t/../" and "/.." name
      // "..".
      EXPECT_EQ(r.err, "vrix: " + std::string(c.name) + ": " + c.label + " \"" + bad + "\" " +
                           (*bad == '\0' ? "is empty (\"/\" names the root)\n"
                                         : std::string("holds a \"") +
                                               (std::string(bad).find("..") != std::string::npos ? ".." : ".") +
                                               "\" segment (remote paths are sent as written; name "
                                               "the directory itself)\n"));
      EXPECT_TRUE(Emu().Requests().empty()) << "nothing is sent";
    }
  }
  EXPECT_TRUE(TreeIntact());

  // Names that only hold dots are names like any other.
  Emu().PutFile(bucket_, "/.hidden/..b/c.", "dots");
  // Segments that merely contain dots, such as ".hidden", "..b" and "c.", are accepted, whether
  // absolute or relative.
  for (const char* fine : {"/.hidden", ".hidden/..b", "/.hidden/..b/c."}) {
    SCOPED_TRACE(fine);
    EXPECT_EQ(Run({"stat", fine}).exit_status, 0);
  }
}

TEST_F(CliDeletes, TheRootIsGuardedHoweverItIsSpelled) {
  SeedTree();
  // An empty variable, the root written with more slashes, and paths that
  // a service resolving dot segments would read as the root.
  for (const char* root : {"", "/", "//", "///", "/.", "/t/..", "/t2/../"}) {
    SCOPED_TRACE(root);
    Emu().ClearLog();
    // Without --force, every spelling is refused, even "/" and "//".
    ProcessResult r = Run({"rm", "-r", root});
    EXPECT_EQ(r.exit_status, 64) << r.err;
    // --dry-run is refused in the same way and prints nothing, so no preview is ever shown for the
    // root.
    r = Run({"rm", "-r", "--dry-run", root});
    EXPECT_EQ(r.exit_status, 64) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Removals().empty());
    EXPECT_TRUE(TreeIntact());
  }
  // With --force, "/" and "//" are allowed, as the end of the test shows; these three spellings
  // are still refused.
  for (const char* root : {"", "/.", "/t/.."}) {
    SCOPED_TRACE(root);
    ProcessResult r = Run({"rm", "-r", "--force", root});
    EXPECT_EQ(r.exit_status, 64) << r.err;
    EXPECT_TRUE(Removals().empty());
    EXPECT_TRUE(TreeIntact()) << "--force takes the root only as \"/\"";
  }
  // Empty bucket names, in the commands and in --bucket.
  const std::vector<std::vector<std::string>> no_bucket = {
      {"bucket", "rm", ""},         {"bucket", "rm", "--force", ""}, {"bucket", "info", ""},
      {"bucket", "create", ""},     {"bucket", "set", "", "acl=0"},
      {"--bucket", "", "rm", "-r", "--force", "/"}};
  for (const auto& args : no_bucket) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Emu().ClearLog();
    ProcessResult r = Run(args);
    EXPECT_EQ(r.exit_status, 64) << r.err;
    // Each refusal is exactly one line of error output, and no request is sent.
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_TRUE(Emu().Requests().empty());
  }
  EXPECT_TRUE(TreeIntact());

  // "//" is the root: with --force it goes, as "/" does.
  ProcessResult r = Run({"rm", "-r", "--force", "//"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_FALSE(Emu().FileContent(bucket_, "/t2/keep"));
}

TEST_F(CliDeletes, DryRunPrintsWhatWouldGoInTheOrderItWouldGo) {
  SeedTree();
  // The seeded tree has 6 files under /t plus /t2/keep, giving 7 files. Its 4 directories are
  // /t/sub/deeper/, /t/sub/, /t/empty and /t, so 11 lines are expected.
  ProcessResult dry = Run({"--jobs", "1", "rm", "-r", "--dry-run", "/t", "/t2/keep"});
  ASSERT_EQ(dry.exit_status, 0) << dry.err;
  EXPECT_EQ(dry.err,
            "vrix: dry run: 7 files and 4 directories would be removed; nothing was removed\n");
  EXPECT_TRUE(Removals().empty());
  EXPECT_TRUE(TreeIntact());
  const std::vector<std::string> lines = Lines(dry.out);

  // The same command for real, one job so the order is fixed: it removes
  // exactly what the dry run printed, in that order.
  ProcessResult real = Run({"--jobs", "1", "rm", "-r", "/t", "/t2/keep"});
  ASSERT_EQ(real.exit_status, 0) << real.err;
  std::vector<std::string> removed;
  // Each remove request is rebuilt into the dry run's own line format, in the order the requests
  // were sent.
  for (const auto& request : Emu().Requests()) {
    std::map<std::string, std::string> f = QueryFields(request.target);
    if (request.target.rfind("/api/vrix_delete_file?", 0) == 0) {
      // A file at the top of the bucket has path "/", which is special-cased to avoid "//". For
      // example, path=/t with deleteObj=a gives "rm /t/a", and path=/ with deleteObj=x gives "rm
      // /x".
      removed.push_back("rm " + (f["path"] == "/" ? "" : f["path"]) + "/" + f["deleteObj"]);
    } else if (request.target.rfind("/api/vrix_rmdir?", 0) == 0) {
      // Directory lines end in "/", as the dry run prints them.
      removed.push_back("rmdir " + f["path"] + "/");
    }
  }
  // Equality proves the real run removed the same items in the same order the dry run printed.
  EXPECT_EQ(lines, removed);
  EXPECT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines.front(), "rm /t/a");
  EXPECT_EQ(lines.back(), "rm /t2/keep");
}

TEST_F(CliDeletes, DryRunOfFilesJsonAndBuckets) {
  SeedTree();
  // Plain rm looks each path up as rm would meet it.
  ProcessResult r = Run({"rm", "--dry-run", "/t/a", "/t/sub", "/t/nope"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "rm /t/a\n");
  EXPECT_NE(r.err.find("vrix: rm /t/sub: is a directory"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("vrix: rm /t/nope: not found"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("dry run: 1 file and 0 directories would be removed"), std::string::npos);

  // Even with 4 jobs, the JSON records are expected in a fixed order: each folder's files first,
  // then folders deepest first.
  r = Run({"--json", "--jobs", "4", "rm", "-r", "--dry-run", "/t/sub"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::vector<std::pair<std::string, std::string>> got;
  for (const std::string& line : Lines(r.out)) {
    Json::Value v;
    std::istringstream in(line);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &v, nullptr)) << line;
    // The summary record is skipped; only delete records are collected.
    if (v["action"].asString() == "summary") continue;  // the run's, last
    EXPECT_EQ(v["action"].asString(), "delete") << line;
    EXPECT_TRUE(v["dry_run"].asBool()) << line;
    got.emplace_back(v["type"].asString(), v["path"].asString());
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"file", "/t/sub/b"}, {"file", "/t/sub/deeper/c"}, {"file", "/t/sub/deeper/d"},
                     {"file", "/t/sub/deeper/e"}, {"file", "/t/sub/deeper/f"},
                     {"dir", "/t/sub/deeper/"}, {"dir", "/t/sub/"}}));

  const std::string other = bucket_ + "-other";
  Emu().AddBucket(other);
  Emu().PutFile(other, "/x/y", "y");
  Emu().ClearLog();
  // With --force, the bucket's contents are listed first, then its folder, and the bucket itself
  // last.
  r = Run({"bucket", "rm", "--force", "--dry-run", other});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "rm /x/y\nrmdir /x/\nbucket rm " + other + "\n");
  EXPECT_NE(r.err.find("1 file and 1 directory and the bucket " + other + " would be removed"),
            std::string::npos)
      << r.err;
  r = Run({"--json", "bucket", "rm", "--force", "--dry-run", other});
  ASSERT_GE(Lines(r.out).size(), 2u) << r.out;
  // The second-to-last JSON line is the bucket record; the last line is not checked.
  EXPECT_EQ(Lines(r.out)[Lines(r.out).size() - 2],
            "{\"action\":\"delete\",\"bucket\":\"" + other +
                "\",\"type\":\"bucket\",\"dry_run\":true}");
  // Without --force, a bucket that still holds files fails the dry run exactly as the real command
  // would, and prints nothing.
  r = Run({"bucket", "rm", "--dry-run", other});
  EXPECT_EQ(r.exit_status, 1) << "not empty, as bucket rm would find it";
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Removals().empty());
  EXPECT_EQ(Emu().FileContent(other, "/x/y"), std::optional<std::string>("y"));
  EXPECT_TRUE(TreeIntact());

  const std::string empty = bucket_ + "-empty";
  Emu().AddBucket(empty);
  // An empty bucket needs no --force; the dry run prints only the bucket line.
  r = Run({"bucket", "rm", "--dry-run", empty});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "bucket rm " + empty + "\n");
  // The bucket is still reachable, so the dry run did not delete it.
  EXPECT_EQ(Run({"bucket", "info", empty}).exit_status, 0) << "still there";
  EXPECT_TRUE(Removals().empty());
}

}  // namespace
}  // namespace clitest

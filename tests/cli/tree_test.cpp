// The tree march end to end against the emulator: the brakes on deletes
// (each way a tree copy used to lose data has its case), conflicts that
// fail one item and let the run go on, jobs for every mode, events in
// text and JSON, symbolic links, check, and remotes in other buckets.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <json/json.h>

#include "cli_env.h"

namespace clitest {
namespace {

using vrixtest::ProcessResult;
namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

void WriteLocal(const std::string& path, const std::string& content, std::int64_t mtime = 1600000000) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Every regular file below `root` with its content.
std::map<std::string, std::string> LocalFiles(const std::string& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->is_symlink()) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) {
      out[fs::relative(it->path(), root).string()] = vrixtest::ReadWholeFile(it->path().string());
    }
  }
  return out;
}

// A listing page that says "no more entries" whatever the directory holds.
vrixemu::Fault LyingPage(const std::string& bucket, const std::string& path, int count) {
  vrixemu::Fault fault;
  fault.api = "/api/vrix_list_file";
  fault.bucket = bucket;
  fault.path = path;
  fault.kind = vrixemu::FaultKind::kStatus;
  fault.status = 200;
  fault.body = R"({"code":0,"msg":"ok"})";
  fault.count = count;
  return fault;
}

class CliTree : public CliBucketTest {
 protected:
  void SetUp() override {
    CliBucketTest::SetUp();
    Emu().ClearFaults();
    Emu().ClearLog();
    local_ = dir_.path() + "/tree";
  }
  void TearDown() override { Emu().ClearFaults(); }
  ProcessResult Run(std::vector<std::string> args, bool obey_file_modes = false) {
    vrixtest::ProcessOptions options;
    options.timeout_seconds = 60;
    options.obey_file_modes = obey_file_modes;
    std::vector<std::string> all{"--config", conf_, "--retries", "1"};
    all.insert(all.end(), args.begin(), args.end());
    return Vrix(all, options);
  }
  bool Remote(const std::string& path) { return Emu().FileContent(bucket_, path).has_value(); }
  std::size_t Deletes() { return RequestsTo("/api/vrix_delete_file").size(); }

  std::string local_;
};

// ---- data that used to be lost ---------------------------------------------

// A source folder that cannot be read must not read as an empty one: the
// remote files below its name stay, and so does every other extra.
TEST_F(CliTree, AnUnreadableSourceFolderDeletesNothing) {
  {
    vrixtest::TempDir probe;
    const std::string closed = probe.WriteFile("closed", "x");
    ::chmod(closed.c_str(), 0);
    vrixtest::ProcessOptions options;
    options.obey_file_modes = true;
    if (vrixtest::RunProcess({"/bin/cat", closed}, options).exit_status == 0) {
      GTEST_SKIP() << "this process reads files of mode 000 even without CAP_DAC_OVERRIDE";
    }
  }
  struct Case {
    const char* what;
    mode_t mode;  // of t/2023
  };
  const Case cases[] = {{"permission denied", 0}, {"searchable but not readable", 0111}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string src = dir_.path() + "/src" + std::to_string(round);
    const std::string dst = "/photos" + std::to_string(round++);
    WriteLocal(src + "/top.jpg", "top");
    WriteLocal(src + "/2023/a.jpg", "a");
    Emu().PutFile(bucket_, dst + "/2023/a.jpg", "a");
    Emu().PutFile(bucket_, dst + "/2023/b.jpg", "b");
    Emu().PutFile(bucket_, dst + "/extra.jpg", "x");
    ::chmod((src + "/2023").c_str(), c.mode);
    Emu().ClearLog();
    ProcessResult r = Run({"sync", "--delete", src, "vrix:" + dst}, true);
    ::chmod((src + "/2023").c_str(), 0755);
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, src + "/2023: cannot open the folder")) << r.err;
    EXPECT_TRUE(Contains(r.err, "vrix: not deleting: 1 error\n")) << r.err;
    EXPECT_EQ(Deletes(), 0u);
    EXPECT_TRUE(Remote(dst + "/2023/a.jpg") && Remote(dst + "/2023/b.jpg") &&
                Remote(dst + "/extra.jpg"));
    EXPECT_EQ(Emu().FileContent(bucket_, dst + "/top.jpg"), std::optional<std::string>("top"))
        << "the rest still goes up";
  }
}

// A source folder replaced by a symbolic link is skipped, and what the
// destination holds under its name is neither replaced nor deleted.
TEST_F(CliTree, ASourceFolderThatIsALinkKeepsItsDestination) {
  const std::string elsewhere = dir_.path() + "/elsewhere";
  WriteLocal(elsewhere + "/other.jpg", "o");
  WriteLocal(local_ + "/top.jpg", "top");
  fs::create_directories(local_);
  ASSERT_EQ(::symlink(elsewhere.c_str(), (local_ + "/2023").c_str()), 0);
  Emu().PutFile(bucket_, "/photos/2023/a.jpg", "a");
  Emu().PutFile(bucket_, "/photos/extra.jpg", "x");
  ProcessResult r = Run({"sync", "--delete", local_, "vrix:/photos"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(Remote("/photos/2023/a.jpg"));
  EXPECT_FALSE(Remote("/photos/2023/other.jpg"));
  EXPECT_FALSE(Remote("/photos/extra.jpg")) << "a clean run deletes what the source lacks";
  EXPECT_TRUE(Contains(r.err, "1 file, 3 B in ")) << r.err;
  EXPECT_TRUE(Contains(r.err, ", 1 deleted, 1 skipped, 0 failed")) << r.err;
}

// Symbolic links planted in a local destination lead out of it: a sync
// down with --delete writes and deletes nothing through them, whatever
// --links says (it is about sources).
TEST_F(CliTree, LinksInALocalDestinationAreNeverWrittenOrDeletedThrough) {
  for (const char* links : {"skip", "follow"}) {
    SCOPED_TRACE(links);
    const std::string dst = dir_.path() + "/dst-" + links;
    const std::string outside = dir_.path() + "/outside-" + links;
    const std::string remote = std::string("/ld-") + links;
    WriteLocal(outside + "/a", "outside a");
    WriteLocal(outside + "/only-there", "outside only");
    WriteLocal(outside + "/target", "outside target");
    WriteLocal(outside + "/victim", "outside victim");
    WriteLocal(outside + "/dir/deep", "outside deep");
    fs::create_directories(dst);
    // The source has a folder "sub" where the destination has a link.
    ASSERT_EQ(::symlink(outside.c_str(), (dst + "/sub").c_str()), 0);
    // A link as the last name of a file the source has.
    ASSERT_EQ(::symlink((outside + "/target").c_str(), (dst + "/last").c_str()), 0);
    // Links the source lacks, to a file and to a folder.
    ASSERT_EQ(::symlink((outside + "/victim").c_str(), (dst + "/gone").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/dir").c_str(), (dst + "/gonedir").c_str()), 0);
    Emu().PutFile(bucket_, remote + "/sub/a", "new a");
    Emu().PutFile(bucket_, remote + "/last", "new last");
    Emu().PutFile(bucket_, remote + "/keep", "k");
    const std::map<std::string, std::string> before = LocalFiles(outside);

    ProcessResult r = Run({"sync", "--delete", "--links", links, "vrix:" + remote, dst});
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, dst + "/sub is a symbolic link; not followed")) << r.err;
    EXPECT_TRUE(Contains(r.err, dst + "/last is a symbolic link; not replaced")) << r.err;
    EXPECT_TRUE(Contains(r.err, "vrix: not deleting: 2 errors\n")) << r.err;
    EXPECT_EQ(LocalFiles(outside), before);
    for (const char* name : {"sub", "last", "gone", "gonedir"}) {
      EXPECT_TRUE(fs::is_symlink(dst + "/" + name)) << name;
    }
    EXPECT_EQ(vrixtest::ReadWholeFile(dst + "/keep"), "k") << "the rest is copied";
  }
}

// An empty source (a mount point that did not mount) empties nothing
// unless forced; with nothing to delete it is no error.
TEST_F(CliTree, DeleteFromAnEmptySourceNeedsForce) {
  fs::create_directories(local_);
  Emu().PutFile(bucket_, "/keep1", "1");
  Emu().PutFile(bucket_, "/d/keep2", "2");
  Emu().MakeDir(bucket_, "/empty-dir-here");
  const std::string local_dst = dir_.path() + "/dst";
  WriteLocal(local_dst + "/only-here", "h");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"sync", "--delete", local_, "vrix:/"},
        {"sync", "--delete", "--dry-run", local_, "vrix:/"},
        {"sync", "--delete", "vrix:/empty-dir-here", local_dst}}) {
    SCOPED_TRACE(args[2]);
    Emu().ClearLog();
    ProcessResult r = Run(args);
    EXPECT_EQ(r.exit_status, 64) << r.err;
    EXPECT_TRUE(Contains(r.err, "holds no file at all")) << r.err;
    EXPECT_EQ(Deletes(), 0u);
    EXPECT_TRUE(Remote("/keep1") && Remote("/d/keep2"));
    EXPECT_TRUE(fs::exists(local_dst + "/only-here"));
  }
  ProcessResult r = Run({"sync", "--delete", "--force", local_, "vrix:/"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_FALSE(Remote("/keep1") || Remote("/d/keep2"));
  r = Run({"sync", "--delete", local_, "vrix:/"});
  EXPECT_EQ(r.exit_status, 0) << "nothing left to delete: " << r.err;
}

// A service that answers a page of a full directory with no entries: at
// the top it reads as an empty source; below it, the second listing
// shows the first one lied. No local file goes either way.
TEST_F(CliTree, ALyingListingPageDeletesNothing) {
  for (const char* f : {"/nf/a", "/nf/b", "/nf/c", "/nf/d", "/nf/sub/b"}) Emu().PutFile(bucket_, f, "x");
  struct Case {
    const char* what;
    std::string lying_path;
    int lies;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"the top, once", "/nf", 1, 1, "listed twice with other names"},
      {"the top, every time", "/nf", 100, 64, "holds no file at all"},
      {"a folder below, once", "/nf/sub", 1, 1, "listed twice with other names"},
      {"a page cut short", "/nf", 1, 1, "listed twice with other names"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dst = dir_.path() + "/dst-" + std::to_string(&c - cases);
    for (const char* f : {"/a", "/b", "/c", "/d", "/sub/b"}) WriteLocal(dst + f, "x");
    WriteLocal(dst + "/sub/local-only", "l");
    const auto before = LocalFiles(dst);
    vrixemu::Fault lie = LyingPage(bucket_, c.lying_path, c.lies);
    // Pages hold 3 entries: the second page, after "c", says the listing ends.
    if (std::string(c.what) == "a page cut short") lie.marker = "c";
    Emu().AddFault(lie);
    ProcessResult r = Run({"sync", "--delete", "vrix:/nf", dst});
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    EXPECT_EQ(LocalFiles(dst), before);
    Emu().ClearFaults();
  }
}

// A remote file where the source has a folder fails that folder's files,
// each named; the rest goes up, the summary is printed, nothing deleted.
TEST_F(CliTree, AConflictFailsItsItemsAndTheRunGoesOn) {
  WriteLocal(local_ + "/a.txt", "a");
  WriteLocal(local_ + "/b/inner1", "1");
  WriteLocal(local_ + "/b/inner2", "2");
  WriteLocal(local_ + "/z.txt", "z");
  WriteLocal(local_ + "/f", "a file where a folder is");
  Emu().PutFile(bucket_, "/tc/b", "a file");
  Emu().PutFile(bucket_, "/tc/f/inside", "i");
  Emu().PutFile(bucket_, "/tc/extra", "x");
  for (bool keep_going : {false, true}) {
    SCOPED_TRACE(keep_going);
    std::vector<std::string> args{"sync", "--delete", local_, "vrix:/tc"};
    if (keep_going) args.push_back("--keep-going");
    ProcessResult r = Run(args);
    EXPECT_EQ(r.exit_status, keep_going ? 2 : 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "vrix: sync " + local_ + "/b/inner1: /tc/b is not a folder")) << r.err;
    EXPECT_TRUE(Contains(r.err, "vrix: sync " + local_ + "/b/inner2: ")) << r.err;
    EXPECT_TRUE(Contains(r.err, "vrix: sync " + local_ + "/f: /tc/f is a folder")) << r.err;
    EXPECT_TRUE(Contains(r.err, "not deleting: 3 errors")) << r.err;
    EXPECT_TRUE(Contains(r.err, ", 0 deleted, ")) << r.err;
    EXPECT_TRUE(Contains(r.err, ", 3 failed\n")) << r.err;
    EXPECT_EQ(Emu().FileContent(bucket_, "/tc/a.txt"), std::optional<std::string>("a"));
    EXPECT_EQ(Emu().FileContent(bucket_, "/tc/z.txt"), std::optional<std::string>("z"));
    EXPECT_EQ(Emu().FileContent(bucket_, "/tc/b"), std::optional<std::string>("a file"));
    EXPECT_TRUE(Remote("/tc/extra") && Remote("/tc/f/inside"));
  }
}

// A failed transfer, a failed listing of the destination, a listing that
// names something twice: each holds every delete back.
TEST_F(CliTree, AnyFailureHoldsEveryDeleteBack) {
  WriteLocal(local_ + "/a", "a");
  WriteLocal(local_ + "/d/b", "b");
  struct Case {
    const char* what;
    vrixemu::Fault fault;
  };
  vrixemu::Fault upload;
  upload.api = "/api/vrix_upload";
  upload.path = "/fx/d/b";
  upload.count = 10;
  vrixemu::Fault listing;
  listing.api = "/api/vrix_list_file";
  listing.path = "/fx/d";
  listing.count = 10;
  // Every try: the client takes a page out of byte order for a failed
  // try and asks again.
  vrixemu::Fault twice = LyingPage(bucket_, "/fx/d", 10);
  twice.body = R"({"code":0,"msg":"ok","data":{"files":[{"name":"x","type":1,"size":1},{"name":"x","type":1,"size":1}]}})";
  vrixemu::Fault dots = twice;
  dots.body = R"({"code":0,"msg":"ok","data":{"files":[{"name":"..","type":1,"size":1}]}})";
  const Case cases[] = {{"a failed upload", upload},
                        {"a failed listing", listing},
                        {"a name twice", twice},
                        {"a name that leaves the folder", dots}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Emu().PutFile(bucket_, "/fx/extra", "x");
    Emu().PutFile(bucket_, "/fx/d/extra", "y");
    vrixemu::Fault f = c.fault;
    f.bucket = bucket_;
    Emu().AddFault(f);
    Emu().ClearLog();
    ProcessResult r = Run({"sync", "--delete", local_, "vrix:/fx"});
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "not deleting: 1 error\n")) << r.err;
    EXPECT_EQ(Deletes(), 0u);
    EXPECT_TRUE(Remote("/fx/extra") && Remote("/fx/d/extra"));
    Emu().ClearFaults();
  }
  // Clean again: the extras go.
  ProcessResult r = Run({"sync", "--delete", local_, "vrix:/fx"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_FALSE(Remote("/fx/extra") || Remote("/fx/d/extra"));
}

TEST_F(CliTree, MaxDeleteHoldsBackAPlanThatDeletesMore) {
  WriteLocal(local_ + "/keep", "k");
  for (const char* f : {"/m/x1", "/m/x2", "/m/d/x3"}) Emu().PutFile(bucket_, f, "x");
  Emu().PutFile(bucket_, "/m/keep", "k");
  ProcessResult r = Run({"sync", "--delete", "--max-delete", "2", local_, "vrix:/m"});
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_TRUE(Contains(r.err, "not deleting: 3 files to delete, more than --max-delete 2")) << r.err;
  EXPECT_TRUE(Remote("/m/x1") && Remote("/m/x2") && Remote("/m/d/x3"));
  r = Run({"sync", "--delete", "--max-delete", "3", local_, "vrix:/m"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_FALSE(Remote("/m/x1") || Remote("/m/x2") || Remote("/m/d/x3"));
  EXPECT_TRUE(Contains(r.err, ", 3 deleted, ")) << r.err;
  EXPECT_EQ(Run({"sync", "--max-delete", "-1", local_, "vrix:/m"}).exit_status, 64);
}

// A remote time no local file system holds is taken as unknown: the file
// comes down once, and the next run copies nothing.
TEST_F(CliTree, ARemoteTimeOutOfRangeIsNotCopiedAgainAndAgain) {
  const std::vector<std::string> times = {"253402300799", "99999999999", "-9999999999"};
  for (std::size_t i = 0; i < times.size(); ++i) {
    const std::string path = "/st/f" + std::to_string(i);
    Emu().PutFile(bucket_, path, "same");
    ASSERT_EQ(Run({"meta", "set", path, "mtime=" + times[i]}).exit_status, 0);
  }
  ProcessResult r = Run({"sync", "vrix:/st", local_});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(LocalFiles(local_).size(), 3u);
  Emu().ClearLog();
  r = Run({"sync", "vrix:/st", local_});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "vrix: 0 files, 0 B in ")) << r.err;
  EXPECT_TRUE(RequestsTo("download").empty() && RequestsTo("/api/vrix_download").empty());
}

// ---- jobs, events, links ----------------------------------------------------

// Every upload is held a second by the service before it is answered.
// With --jobs 4, four are in flight at once: they all arrive before the
// first can have been answered; with --jobs 1 none arrives before the one
// before it was.
TEST_F(CliTree, EveryModeCopiesJobsFilesAtOnce) {
  for (const char* f : {"a", "b", "c", "d", "e"}) WriteLocal(local_ + "/" + f, f);
  constexpr int kHoldMs = 1000;
  for (const char* mode : {"put -r", "sync"}) {
    for (const char* jobs : {"1", "4"}) {
      SCOPED_TRACE(std::string(mode) + " --jobs " + jobs);
      const std::string remote = "/j" + std::string(mode).substr(0, 3) + jobs;
      vrixemu::Fault hold;
      hold.api = "/api/vrix_upload";
      hold.bucket = bucket_;
      hold.kind = vrixemu::FaultKind::kStall;  // then answered as usual
      hold.stall_ms = kHoldMs;
      hold.count = 5;
      Emu().AddFault(hold);
      Emu().ClearLog();
      std::vector<std::string> args =
          std::string(mode) == "sync" ? std::vector<std::string>{"sync", local_, "vrix:" + remote}
                                      : std::vector<std::string>{"put", "-r", local_, remote};
      args.insert(args.end(), {"--jobs", jobs});
      ProcessResult r = Run(args);
      ASSERT_EQ(r.exit_status, 0) << r.err;
      // The log is in the order requests were answered; the first upload
      // answered was answered no sooner than its arrival and the hold.
      std::vector<std::chrono::steady_clock::time_point> arrivals;
      for (const vrixemu::RecordedRequest& q : Emu().Requests()) {
        if (q.target.rfind("/api/vrix_upload", 0) == 0) arrivals.push_back(q.arrival);
      }
      ASSERT_EQ(arrivals.size(), 5u);
      const auto first_answer = arrivals.front() + std::chrono::milliseconds(kHoldMs);
      const auto in_flight = std::count_if(arrivals.begin(), arrivals.end(),
                                           [&](auto t) { return t < first_answer; });
      EXPECT_EQ(in_flight, std::string(jobs) == "1" ? 1 : 4);
      Emu().ClearFaults();
    }
  }
}

TEST_F(CliTree, VerboseAndJsonTellEveryActionAndDryRunsTheSame) {
  WriteLocal(local_ + "/new", "n");
  WriteLocal(local_ + "/same", "s", 1600000000);
  Emu().PutFile(bucket_, "/ev/same", "s");
  ASSERT_EQ(Run({"meta", "set", "/ev/same", "mtime=1600000000"}).exit_status, 0);
  Emu().PutFile(bucket_, "/ev/gone", "g");
  ASSERT_EQ(::symlink("new", (local_ + "/link").c_str()), 0);

  ProcessResult dry = Run({"sync", "--delete", "--dry-run", "--json", local_, "vrix:/ev"});
  ASSERT_EQ(dry.exit_status, 0) << dry.err;
  EXPECT_TRUE(Remote("/ev/gone"));
  EXPECT_FALSE(Remote("/ev/new"));
  ProcessResult wet = Run({"sync", "--delete", "--json", local_, "vrix:/ev"});
  ASSERT_EQ(wet.exit_status, 0) << wet.err;
  EXPECT_FALSE(Remote("/ev/gone"));
  EXPECT_TRUE(Remote("/ev/new"));
  for (const ProcessResult* r : {&dry, &wet}) {
    const bool dry_run = r == &dry;
    SCOPED_TRACE(dry_run ? "dry run" : "run");
    std::map<std::string, Json::Value> by_action;
    Json::Value last;
    for (const std::string& line : Lines(r->out)) {
      Json::Value v;
      Json::Reader reader;
      ASSERT_TRUE(reader.parse(line, v)) << line;
      by_action[v["action"].asString()] = v;
      last = v;
    }
    EXPECT_EQ(by_action.size(), 4u) << r->out;  // upload, delete, skip, summary
    EXPECT_EQ(by_action["upload"]["from"].asString(), local_ + "/new");
    EXPECT_EQ(by_action["upload"]["to"].asString(), "/ev/new");
    EXPECT_EQ(by_action["upload"]["dry_run"].asBool(), dry_run);
    EXPECT_EQ(by_action["delete"]["path"].asString(), "/ev/gone");
    EXPECT_EQ(by_action["skip"]["path"].asString(), local_ + "/link");
    EXPECT_EQ(last["action"].asString(), "summary");
    EXPECT_EQ(last["copied"].asInt(), 1);
    EXPECT_EQ(last["bytes"].asInt(), 1);
    EXPECT_EQ(last["deleted"].asInt(), 1);
    EXPECT_EQ(last["skipped"].asInt(), 2);  // the link and the unchanged file
    EXPECT_EQ(last["failed"].asInt(), 0);
    EXPECT_EQ(last["dry_run"].asBool(), dry_run);
  }
  // -v: one line per action, in words.
  WriteLocal(local_ + "/new", "nn");
  Emu().PutFile(bucket_, "/ev/gone2", "g");
  ProcessResult v = Run({"sync", "--delete", "-v", local_, "vrix:/ev"});
  ASSERT_EQ(v.exit_status, 0) << v.err;
  const std::vector<std::string> lines = Lines(v.out);
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()),
            (std::set<std::string>{"uploaded " + local_ + "/new -> /ev/new", "deleted /ev/gone2",
                                   "skipped " + local_ + "/link: symbolic link"}))
      << v.out;
  EXPECT_TRUE(Contains(v.err, "vrix: 1 file, 2 B in ")) << v.err;
  EXPECT_TRUE(Contains(v.err, ", 1 deleted, 2 skipped, 0 failed\n")) << v.err;
}

TEST_F(CliTree, LinksAreSkippedOrFollowedAndALoopEnds) {
  const std::string target = dir_.path() + "/target";
  WriteLocal(target + "/inner", "in");
  WriteLocal(dir_.path() + "/file-target", "ft");
  WriteLocal(local_ + "/plain", "p");
  ASSERT_EQ(::symlink(target.c_str(), (local_ + "/dirlink").c_str()), 0);
  ASSERT_EQ(::symlink((dir_.path() + "/file-target").c_str(), (local_ + "/filelink").c_str()), 0);
  ASSERT_EQ(::symlink(local_.c_str(), (target + "/up").c_str()), 0);  // a loop when followed

  ProcessResult r = Run({"put", "-r", local_, "/ls"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, ", 2 skipped, 0 failed")) << r.err;
  EXPECT_TRUE(Remote("/ls/plain"));
  EXPECT_FALSE(Remote("/ls/filelink") || Remote("/ls/dirlink/inner"));

  r = Run({"sync", "--links", "follow", local_, "vrix:/lf"});
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_EQ(Emu().FileContent(bucket_, "/lf/filelink"), std::optional<std::string>("ft"));
  EXPECT_EQ(Emu().FileContent(bucket_, "/lf/dirlink/inner"), std::optional<std::string>("in"));
  EXPECT_TRUE(Contains(r.err, "/dirlink/up: is a folder met before")) << r.err;

  EXPECT_EQ(Run({"sync", "--links", "copy-maybe", local_, "vrix:/lf"}).exit_status, 64);
}

// A folder the filters exclude whole is listed on neither side, and
// nothing in it is copied or deleted.
TEST_F(CliTree, AnExcludedFolderIsNotListed) {
  WriteLocal(local_ + "/keep/a", "a");
  WriteLocal(local_ + "/skip/b", "b");
  Emu().PutFile(bucket_, "/ex/skip/old", "o");
  Emu().PutFile(bucket_, "/ex/keep/old", "o");
  for (const char* direction : {"up", "down"}) {
    SCOPED_TRACE(direction);
    Emu().ClearLog();
    const bool up = std::string(direction) == "up";
    ProcessResult r = Run({"sync", "--delete", "--exclude", "skip/", up ? local_ : "vrix:/ex",
                           up ? "vrix:/ex" : local_});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    for (const vrixemu::RecordedRequest& q : RequestsTo("/api/vrix_list_file")) {
      EXPECT_NE(QueryFields(q.target)["path"], "/ex/skip");
    }
    EXPECT_TRUE(Remote("/ex/skip/old"));
    EXPECT_FALSE(Remote("/ex/skip/b"));
    EXPECT_TRUE(fs::exists(local_ + "/skip/b"));
    EXPECT_FALSE(fs::exists(local_ + "/skip/old"));
  }
  EXPECT_FALSE(Remote("/ex/keep/old")) << "deleted by the first run";
}

// ---- check -----------------------------------------------------------------

TEST_F(CliTree, CheckTellsWhatDiffersAndChangesNothing) {
  WriteLocal(local_ + "/same", "s");
  WriteLocal(local_ + "/d/size", "12345");
  WriteLocal(local_ + "/only-local", "l");
  Emu().PutFile(bucket_, "/ck/same", "s");
  Emu().PutFile(bucket_, "/ck/d/size", "123");
  Emu().PutFile(bucket_, "/ck/d/e/only-remote", "r");
  Emu().ClearLog();
  ProcessResult r = Run({"check", local_, "vrix:/ck"});
  EXPECT_EQ(r.exit_status, 1) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()),
            (std::set<std::string>{"differs: " + local_ + "/d/size",
                                   "only in source: " + local_ + "/only-local",
                                   "only in destination: /ck/d/e/only-remote"}))
      << r.out;
  r = Run({"check", "--one-way", "vrix:/ck", local_});
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"differs: /ck/d/size",
                                                    "only in source: /ck/d/e/only-remote"}));
  EXPECT_TRUE(RequestsTo("/api/vrix_upload").empty() && RequestsTo("/api/vrix_delete_file").empty());
  // Made the same, they check equal; one way they already were.
  ASSERT_EQ(Run({"sync", "--delete", local_, "vrix:/ck"}).exit_status, 0);
  r = Run({"check", local_, "vrix:/ck", "--json"});
  EXPECT_EQ(r.exit_status, 0) << r.err << r.out;
  EXPECT_EQ(Lines(r.out).size(), 1u) << r.out;  // the summary alone
  // Bytes that differ at one length, with no digest kept beside the
  // remote file, are seen only when both are read.
  WriteLocal(local_ + "/d/size", "1234X");
  ASSERT_EQ(Run({"rm", "/ck/d/size"}).exit_status, 0);
  Emu().PutFile(bucket_, "/ck/d/size", "12345");
  Emu().PutFile(bucket_, "/ck/d/longer", "abc");
  WriteLocal(local_ + "/d/longer", "abc");
  EXPECT_EQ(Run({"check", local_, "vrix:/ck"}).exit_status, 0);
  for (const auto& [src, dst] : {std::pair<std::string, std::string>{local_, "vrix:/ck"},
                                 {"vrix:/ck", local_}}) {
    r = Run({"check", "--download", src, dst});
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{
                                "differs: " + (src == local_ ? local_ + "/d/size" : "/ck/d/size")}));
  }
}

// ---- digests ---------------------------------------------------------------

// Files of one size and one time whose bytes differ: only their digests
// tell them apart. --checksum copies such a file either way and check
// calls it differing; equal digests are the same file even when the times
// differ; a remote file without a digest is compared by size and time.
TEST_F(CliTree, DigestsTellFilesOfOneSizeAndTimeApart) {
  const std::int64_t kTime = 1600000000;
  WriteLocal(local_ + "/f", "aaaa", kTime);
  WriteLocal(local_ + "/keep", "kkkk", kTime);
  ASSERT_EQ(Run({"sync", local_, "vrix:/cs"}).exit_status, 0);
  ASSERT_EQ(Emu().FileContent(bucket_, "/cs/f"), std::optional<std::string>("aaaa"));
  // A remote file without a digest: one size and time, other bytes.
  Emu().PutFile(bucket_, "/cs/bare", "rrrr");
  ASSERT_EQ(Run({"meta", "set", "/cs/bare", "mtime=" + std::to_string(kTime)}).exit_status, 0);
  WriteLocal(local_ + "/bare", "llll", kTime);

  WriteLocal(local_ + "/f", "bbbb", kTime);
  Emu().ClearLog();
  ProcessResult r = Run({"sync", local_, "vrix:/cs"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(RequestsTo("/api/vrix_upload").empty()) << "plain sync goes by size and time";
  EXPECT_EQ(Emu().FileContent(bucket_, "/cs/f"), std::optional<std::string>("aaaa"));

  for (const auto& [src, dst] : {std::pair<std::string, std::string>{local_, "vrix:/cs"},
                                 {"vrix:/cs", local_}}) {
    r = Run({"check", src, dst});
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_EQ(Lines(r.out),
              (std::vector<std::string>{"differs: " + (src == local_ ? local_ + "/f" : "/cs/f")}))
        << "bare has no remote digest and one size: not told apart without --download";
  }

  r = Run({"sync", "--checksum", "-v", local_, "vrix:/cs"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(Emu().FileContent(bucket_, "/cs/f"), std::optional<std::string>("bbbb")) << r.err;
  EXPECT_EQ(Emu().FileContent(bucket_, "/cs/bare"), std::optional<std::string>("rrrr")) << r.err;
  EXPECT_EQ(Emu().FileContent(bucket_, "/cs/keep"), std::optional<std::string>("kkkk"));
  EXPECT_EQ(Run({"check", local_, "vrix:/cs", "--one-way"}).exit_status, 0);

  // Down: the local copy of one size and time but other bytes is replaced.
  WriteLocal(local_ + "/f", "cccc", kTime);
  Emu().ClearLog();
  r = Run({"copy", "vrix:/cs", local_});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(vrixtest::ReadWholeFile(local_ + "/f"), "cccc") << "plain copy goes by size and time";
  r = Run({"copy", "--checksum", "vrix:/cs", local_});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(vrixtest::ReadWholeFile(local_ + "/f"), "bbbb");
  EXPECT_EQ(vrixtest::ReadWholeFile(local_ + "/bare"), "llll");

  // Equal digests, other times: nothing moves with --checksum, while the
  // times alone would have copied both ways.
  WriteLocal(local_ + "/keep", "kkkk", kTime + 3600);
  for (const auto& [src, dst] : {std::pair<std::string, std::string>{local_, "vrix:/cs"},
                                 {"vrix:/cs", local_}}) {
    r = Run({"sync", "--dry-run", src, dst});
    EXPECT_TRUE(Contains(r.out + r.err, "keep")) << "the times differ: " << r.out << r.err;
    Emu().ClearLog();
    r = Run({"sync", "--checksum", src, dst});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(RequestsTo("/api/vrix_upload").empty()) << r.err;
    EXPECT_TRUE(RequestsTo("download").empty() && RequestsTo("/api/vrix_download").empty()) << r.err;
    EXPECT_TRUE(Contains(r.err, "vrix: 0 files, 0 B in ")) << r.err;
  }
  EXPECT_EQ(LocalFiles(local_)["keep"], "kkkk");
}

// ---- remotes in another bucket ---------------------------------------------

TEST_F(CliTree, ARemoteMayNameItsBucket) {
  const std::string other = bucket_ + "-other";
  Emu().AddBucket(other);
  Emu().PutFile(other, "/x/f", "from the other bucket");
  ProcessResult r = Run({"sync", "vrix:" + other + "/x", local_});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(LocalFiles(local_), (std::map<std::string, std::string>{{"f", "from the other bucket"}}));
  WriteLocal(local_ + "/g", "up");
  r = Run({"copy", local_, "vrix:" + other});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(Emu().FileContent(other, "/g"), std::optional<std::string>("up"));
  EXPECT_FALSE(Remote("/g")) << "the configured bucket is not touched";
  EXPECT_EQ(Run({"check", local_, "vrix:" + other + "/x", "--one-way"}).exit_status, 1);
  // Every command that walks or moves one remote path takes the same forms.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"ls", "vrix:" + other + "/x"}, "/x/f\n"},
      {{"ls", "-R", "vrix:" + other}, "/f\n/g\n/x/\n/x/f\n"},
      {{"count", "vrix:" + other + "/x"}, "1\n"},
      {{"get", "vrix:" + other + "/g", "-"}, "up"},
      {{"count", "vrix:/x"}, ""},  // the configured bucket has no /x
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    ProcessResult listed = Run(c.args);
    EXPECT_EQ(listed.exit_status, c.out.empty() ? 1 : 0) << listed.err;
    EXPECT_EQ(listed.out, c.out);
  }
}

}  // namespace
}  // namespace clitest

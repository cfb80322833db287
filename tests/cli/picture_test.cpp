// du's pictures end to end against the emulator: --tree's exact lines, the
// --ncdu export read back as JSON and by ncdu itself on a terminal, failed
// folders marked, a walk resumed from its checkpoint drawing the same
// pictures as one that was not stopped, and the refusals. In-process: the
// folded tree's bounds and its saved form.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <json/json.h>

#include "cli_env.h"
#include "size_tree.h"
#include "tree_print.h"

namespace clitest {
namespace {

namespace fs = std::filesystem;
using vrixcli::ByteCount;
using vrixcli::SizeNode;
using vrixcli::SizeTreeBuilder;
using vrixtest::ProcessResult;

constexpr char kListApi[] = "/api/vrix_list_file";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Json::Value ParseJson(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string errors;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errors)) << errors;
  return v;
}

class CliPicture : public CliBucketTest {
 protected:
  void SetUp() override {
    CliBucketTest::SetUp();
    Emu().ClearFaults();
  }
  void TearDown() override { Emu().ClearFaults(); }

  // Folders of several sizes, nested, empty, and more entries than a page
  // (3) holds; sizes in whole KiB where ncdu and du must agree on them.
  fs::path SeedTree() {
    fs::path root = fs::path(dir_.path()) / "tree";
    auto put = [&](const std::string& rel, std::size_t size) {
      fs::path p = root / rel;
      fs::create_directories(p.parent_path());
      dir_.WriteFile(fs::relative(p, dir_.path()).string(), std::string(size, 'v'));
    };
    put("a.txt", 10);
    put("b.bin", 1000);
    put("docs/r1", 1);
    put("docs/r2", 0);
    put("docs/r3", 4097);
    put("docs/r4", 5);
    put("docs/deep/x/y/z.dat", 123);
    put("media/m1", 70000);
    put("media/sub/m2", 2);
    put("photos/p1", 9000);
    put("photos/p2", 9000);
    put("zz", 3);
    fs::create_directories(root / "empty");
    fs::create_directories(root / "media" / "hollow");
    EXPECT_TRUE(Emu().SeedFromDir(bucket_, root.string()));
    return root;
  }

  ProcessResult Run(const std::vector<std::string>& args) {
    return RunVrix({"--no-progress"}, args);
  }

  void FailListing(const std::string& path, std::optional<std::string> marker = std::nullopt) {
    vrixemu::Fault fault;
    fault.api = kListApi;
    fault.bucket = bucket_;
    fault.path = path;
    fault.marker = std::move(marker);
    fault.status = 500;
    fault.count = 1000;
    Emu().AddFault(fault);
  }
};

// ---- --tree ---------------------------------------------------------------------

TEST_F(CliPicture, TreePrintsTheFoldersLargestFirstInExactLines) {
  SeedTree();
  // Total 93241 bytes. The empty folders hold under 1/1000 of the bytes
  // and of the files, so they are drawn folded.
  ProcessResult r = Run({"du", "--tree", "--depth", "2", "-h"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
            " 92K 100.0% #################### /\n"
            " 69K  75.0% ###############      |-- media/\n"
            "   2   0.0%                      |   |-- sub/\n"
            "   0   0.0%                      |   `-- (1 more folder)\n"
            " 18K  19.3% ####                 |-- photos/\n"
            "4.2K   4.5% #                    |-- docs/\n"
            " 123   0.1%                      |   `-- deep/\n"
            "   0   0.0%                      `-- (1 more folder)\n");

  // Without -h the sizes are du's; depth 1 by default.
  r = Run({"du", "--tree"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
            "91.1 KiB 100.0% #################### /\n"
            "68.4 KiB  75.0% ###############      |-- media/\n"
            "17.6 KiB  19.3% ####                 |-- photos/\n"
            " 4.1 KiB   4.5% #                    |-- docs/\n"
            "     0 B   0.0%                      `-- (1 more folder)\n");
}

TEST_F(CliPicture, TreeOnATerminalDrawsBlocksAndBoxesInTheSameColumns) {
  SeedTree();
  ProcessResult r = VrixOnTerminal({"--config", conf_, "--no-progress", "du", "--tree"}, true);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // 75.0% of 20 cells is 15 full blocks; 19.3% is 3 cells and 7/8 of one.
  EXPECT_NE(r.err.find("68.4 KiB  75.0% \u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588"
                       "\u2588\u2588\u2588\u2588\u2588      \u251c\u2500\u2500 media/"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("17.6 KiB  19.3% \u2588\u2588\u2588\u2589                 \u251c\u2500\u2500 photos/"),
            std::string::npos)
      << r.err;
}

TEST_F(CliPicture, TreeMarksAFailedFolderAndThePartialWalk) {
  SeedTree();
  FailListing("/photos");
  ProcessResult r = Run({"--retries", "0", "du", "--tree", "--keep-going"});
  EXPECT_EQ(r.exit_status, 2) << r.err;
  EXPECT_NE(r.out.find(" / (partial)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("|-- photos/ (failed)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("/photos/"), std::string::npos) << r.err;
}

// ---- --ncdu ---------------------------------------------------------------------

// Checks an ncdu folder array against the local folder `dir`: the info
// block first, every entry once, the sizes as the files have them.
void ExpectNcduMatches(const Json::Value& array, const fs::path& dir, const std::string& where) {
  ASSERT_TRUE(array.isArray() && array.size() >= 1 && array[0].isObject()) << where;
  std::map<std::string, const Json::Value*> entries;
  for (Json::ArrayIndex i = 1; i < array.size(); ++i) {
    const Json::Value& e = array[i];
    const std::string name = e.isArray() ? e[0]["name"].asString() : e["name"].asString();
    EXPECT_TRUE(entries.emplace(name, &e).second) << where << name << " twice";
  }
  std::size_t local = 0;
  for (const auto& f : fs::directory_iterator(dir)) {
    ++local;
    const std::string name = f.path().filename().string();
    auto it = entries.find(name);
    ASSERT_NE(it, entries.end()) << where << name;
    if (f.is_directory()) {
      ASSERT_TRUE(it->second->isArray()) << name;
      ExpectNcduMatches(*it->second, f.path(), where + name + "/");
    } else {
      EXPECT_EQ((*it->second)["asize"].asUInt64(), f.file_size()) << where << name;
      EXPECT_EQ((*it->second)["dsize"].asUInt64(), f.file_size()) << where << name;
    }
  }
  EXPECT_EQ(local, entries.size()) << where;
}

TEST_F(CliPicture, NcduExportHoldsEveryEntryNestedWithItsSize) {
  fs::path root = SeedTree();
  const std::string file = dir_.path() + "/bucket.ncdu.json";
  for (const char* jobs : {"1", "8"}) {
    ProcessResult r = Run({"--jobs", jobs, "du", "--ncdu", file});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("bytes)  /\n"), std::string::npos) << r.out;  // du's own line
    Json::Value v = ParseJson(ReadAll(file));
    ASSERT_TRUE(v.isArray() && v.size() == 4u);
    EXPECT_EQ(v[0].asInt(), 1);
    EXPECT_EQ(v[1].asInt(), 2);
    EXPECT_EQ(v[2]["progname"].asString(), "vrix");
    EXPECT_EQ(v[3][0]["name"].asString(), "/");
    ExpectNcduMatches(v[3], root, "/");
  }
  // To standard output, alone.
  ProcessResult r = Run({"du", "--ncdu", "-", "/media"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  Json::Value v = ParseJson(r.out);
  EXPECT_EQ(v[3][0]["name"].asString(), "/media");
  ExpectNcduMatches(v[3], root / "media", "/media/");
}

// A folder whose first page failed, and one whose second page failed after
// its entry was written: both carry ncdu's error mark in a file.
TEST_F(CliPicture, NcduMarksFoldersWhoseListingFailed) {
  SeedTree();
  FailListing("/photos");
  FailListing("/docs", "r2");  // pages of 3: deep, r1, r2 | r3, r4
  const std::string file = dir_.path() + "/partial.json";
  ProcessResult r = Run({"--retries", "0", "du", "--keep-going", "--ncdu", file});
  EXPECT_EQ(r.exit_status, 2) << r.err;
  Json::Value v = ParseJson(ReadAll(file));
  std::map<std::string, Json::Value> dirs;
  for (Json::ArrayIndex i = 1; i < v[3].size(); ++i) {
    if (v[3][i].isArray()) dirs[v[3][i][0]["name"].asString()] = v[3][i];
  }
  ASSERT_EQ(dirs.count("photos"), 1u);
  ASSERT_EQ(dirs.count("docs"), 1u);
  EXPECT_TRUE(dirs["photos"][0]["read_error"].asBool());
  EXPECT_EQ(dirs["photos"].size(), 1u);
  EXPECT_TRUE(dirs["docs"][0]["read_error"].asBool());
  EXPECT_GE(dirs["docs"].size(), 3u);  // what its first page held is kept
  EXPECT_FALSE(dirs["media"][0].isMember("read_error"));
}

// ncdu itself, on a terminal of tmux's, shows the root's largest entries
// with the sizes du prints for them.
TEST_F(CliPicture, NcduBrowsesTheExportWithDuSizes) {
  SeedTree();
  const std::string file = dir_.path() + "/ncdu.json";
  ProcessResult r = Run({"du", "--ncdu", file, "--depth", "1"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // du's lines: "N files  N dirs  68.4 KiB (70,002 bytes)  /media/".
  std::map<std::string, std::string> du_sizes;
  std::regex line(R"(.*  ([0-9.]+ [KMG]?i?B) \([0-9,]+ bytes\)  /([^/]+)/)");
  std::istringstream lines(r.out);
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    if (std::regex_match(l, m, line)) du_sizes[m[2]] = m[1];
  }
  ASSERT_EQ(du_sizes.size(), 4u) << r.out;

  const std::string socket = dir_.path() + "/tmux.sock";
  const std::string session = "ncdu";
  ProcessResult started = vrixtest::RunProcess(
      {"/usr/bin/env", "tmux", "-S", socket, "-f", "/dev/null", "new-session", "-d", "-x", "100", "-y", "30",
       "-s", session, "ncdu", "--color", "off", "-f", file},
      {});
  ASSERT_EQ(started.exit_status, 0) << started.err;
  std::string screen;
  // ncdu draws once it has read the file; the pane is read until it shows
  // the list (a condition checked, not a time waited for).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    screen = vrixtest::RunProcess({"/usr/bin/env", "tmux", "-S", socket, "capture-pane", "-p", "-t", session}, {})
                 .out;
    if (screen.find("/media") != std::string::npos &&
        screen.find("Total disk usage") != std::string::npos) {
      break;
    }
    ::poll(nullptr, 0, 50);  // the screen is read again until the deadline
  }
  vrixtest::RunProcess({"/usr/bin/env", "tmux", "-S", socket, "kill-server"}, {});
  ASSERT_NE(screen.find("Total disk usage"), std::string::npos) << screen;

  // The entries in ncdu's order: "  68.4 KiB [##########] /media".
  std::vector<std::pair<std::string, std::string>> shown;
  std::regex row(R"(^\s*([0-9.]+ [KMG]?i?B) \[[# ]*\] +/?(\S+)\s*$)");
  std::istringstream rows(screen);
  for (std::string l; std::getline(rows, l);) {
    std::smatch m;
    if (std::regex_match(l, m, row)) shown.emplace_back(m[2], m[1]);
  }
  ASSERT_GE(shown.size(), 3u) << screen;
  const std::vector<std::string> largest{"media", "photos", "docs"};
  for (std::size_t i = 0; i < largest.size(); ++i) {
    EXPECT_EQ(shown[i].first, largest[i]) << screen;
    EXPECT_EQ(shown[i].second, du_sizes[largest[i]]) << screen;
  }
}

// ---- refusals -------------------------------------------------------------------

TEST_F(CliPicture, RefusesOptionsThatCannotGoTogether) {
  SeedTree();
  const std::string ckpt = dir_.path() + "/walk.ckpt";
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--json", "du", "--tree"}, "--tree draws for people"},
      {{"du", "--tree", "--ncdu", "-"}, "only one of --tree"},
      {{"du", "--html", "-", "--ncdu", "-"}, "only one of --tree"},
      {{"du", "--html", "same", "--ncdu", "same"}, "name the same file"},
      {{"du", "--ncdu", "-", "--checkpoint", ckpt}, "--ncdu - cannot be resumed"},
      {{"du", "--ncdu", ckpt, "--checkpoint", ckpt}, "names the same file as a picture"},
      {{"du", "--html", "x.html", "--depth", "2", "--checkpoint", ckpt},
       "--depth cannot be used with --checkpoint"},
  };
  for (const auto& c : cases) {
    Emu().ClearLog();
    ProcessResult r = Run(c.args);
    EXPECT_EQ(r.exit_status, 64) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(RequestsTo(kListApi).empty()) << c.says;
  }
  // A file that cannot be written: one line, a failure, no walk.
  Emu().ClearLog();
  ProcessResult r = Run({"du", "--ncdu", dir_.path() + "/no/such/folder/x.json"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
  EXPECT_TRUE(RequestsTo(kListApi).empty());
  // The page is written at the end, but where is checked at the start.
  r = Run({"du", "--html", dir_.path() + "/no/such/folder/x.html"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("vrix: --html \"" + dir_.path() + "/no/such/folder/x.html\""), std::string::npos)
      << r.err;
  EXPECT_TRUE(RequestsTo(kListApi).empty());
}

// ---- resumed walks --------------------------------------------------------------

// A walk stopped by a failure part-way and resumed from its checkpoint
// gives the pictures of a walk that went through at once.
TEST_F(CliPicture, AResumedWalkDrawsTheSamePictures) {
  SeedTree();
  const std::string d = dir_.path();
  ProcessResult whole = Run({"du", "--tree", "--depth", "3", "--html", d + "/whole.html",
                             "--ncdu", d + "/whole.json"});
  ASSERT_EQ(whole.exit_status, 0) << whole.err;

  const std::string ckpt = d + "/walk.ckpt";
  for (const char* stop_at : {"/docs/deep/x", "/media/sub", "/photos"}) {
    SCOPED_TRACE(stop_at);
    FailListing(stop_at);
    fs::remove(d + "/part.html");
    ProcessResult first =
        Run({"--retries", "0", "du", "--tree", "--depth", "3", "--html", d + "/part.html", "--ncdu",
             d + "/part.json", "--checkpoint", ckpt, "--checkpoint-every", "0"});
    EXPECT_EQ(first.exit_status, 1) << first.err;
    ASSERT_TRUE(fs::exists(ckpt));
    EXPECT_FALSE(fs::exists(d + "/part.html"));
    Emu().ClearFaults();
    ProcessResult resumed =
        Run({"du", "--tree", "--depth", "3", "--html", d + "/part.html", "--ncdu",
             d + "/part.json", "--checkpoint", ckpt});
    ASSERT_EQ(resumed.exit_status, 0) << resumed.err;
    EXPECT_FALSE(fs::exists(ckpt));
    EXPECT_EQ(resumed.out, whole.out);
    // The pages differ only in the run's time.
    auto data = [](const std::string& html) {
      std::string s = ReadAll(html);
      s = std::regex_replace(s, std::regex("\"started\":\"[^\"]*\",\"seconds\":[0-9.]+"), "");
      return s;
    };
    EXPECT_EQ(data(d + "/part.html"), data(d + "/whole.html"));
    Json::Value a = ParseJson(ReadAll(d + "/part.json")), b = ParseJson(ReadAll(d + "/whole.json"));
    a[2] = Json::Value();
    b[2] = Json::Value();
    EXPECT_EQ(a, b);
  }
}

// A checkpoint saved by plain du, or by du with other pictures, is not
// resumed by du with these: its state does not hold them.
TEST_F(CliPicture, ACheckpointOfAnotherDuIsRefused) {
  SeedTree();
  const std::string ckpt = dir_.path() + "/walk.ckpt";
  FailListing("/photos");
  ProcessResult first = Run({"--retries", "0", "du", "--checkpoint", ckpt, "--checkpoint-every", "0"});
  EXPECT_EQ(first.exit_status, 1);
  ASSERT_TRUE(fs::exists(ckpt));
  Emu().ClearFaults();
  ProcessResult r = Run({"du", "--tree", "--checkpoint", ckpt});
  EXPECT_EQ(r.exit_status, 64) << r.err;
  EXPECT_NE(r.err.find("belongs to 'vrix du', not 'vrix du --tree --depth 1'"), std::string::npos)
      << r.err;
}

// ---- the folded tree, in-process -------------------------------------------------

struct Counts {
  std::size_t nodes = 0;
  ByteCount bytes = 0;
  std::uint64_t files = 0;
  int depth = 0;
};

// Nodes, and the bytes and files the leaves and "other" parts account for.
void Walk(const SizeNode& node, int level, Counts* c) {
  ++c->nodes;
  c->depth = std::max(c->depth, level);
  if (!node.dir) {
    c->bytes += node.bytes;
    c->files += 1;
    return;
  }
  c->bytes += node.other.bytes();
  c->files += node.other.files();
  ByteCount bytes = node.other.bytes();
  std::uint64_t files = node.other.files();
  for (const SizeNode& child : node.children) {
    Walk(child, level + 1, c);
    bytes += child.bytes;
    files += child.files;
  }
  EXPECT_EQ(bytes, node.bytes) << node.name;
  EXPECT_EQ(files, node.files) << node.name;
}

// A bucket of 200,000 files with sizes spread over six orders of
// magnitude, in 2,000 folders four levels deep, fed as the walk feeds it.
void FeedBucket(SizeTreeBuilder* b, std::uint32_t seed, const std::function<void(int)>& at_dir) {
  std::mt19937_64 rng(seed);
  std::lognormal_distribution<double> size(8.0, 3.0);
  int dirs = 0;
  for (int a = 0; a < 20; ++a) {
    const std::string da = "/top" + std::to_string(a) + "/";
    for (int x = 0; x < 10; ++x) {
      const std::string dx = da + "mid" + std::to_string(x) + "/";
      for (int y = 0; y < 10; ++y) {
        const std::string dy = dx + "leaf" + std::to_string(y) + "/";
        for (int f = 0; f < 100; ++f) {
          b->File(dy, "f" + std::to_string(f), static_cast<std::int64_t>(size(rng)));
        }
        b->DirEnd(dy);
        at_dir(++dirs);
      }
      b->DirEnd(dx);
    }
    b->DirEnd(da);
  }
}

TEST(SizeTree, FoldsAHugeTreeToABoundedPictureThatStillAddsUp) {
  SizeTreeBuilder b("/", SizeTreeBuilder::kDefaultDepth);
  FeedBucket(&b, 7, [](int) {});
  b.File("/", "big", 1LL << 40);
  SizeNode root = b.Finish();
  Counts c;
  Walk(root, 0, &c);
  EXPECT_EQ(root.files, 200001u);
  EXPECT_EQ(c.files, root.files);
  EXPECT_EQ(c.bytes, root.bytes);
  // Each level holds at most 2 * kParts nodes of its own share and what
  // is folded: far below the 200,000 files.
  EXPECT_LT(c.nodes, 4 * SizeTreeBuilder::kParts);
  EXPECT_LE(c.depth, SizeTreeBuilder::kDefaultDepth + 1);
  // The largest file is ranked first, and the folders by their totals.
  ASSERT_FALSE(b.largest_files().empty());
  EXPECT_EQ(b.largest_files()[0].path, "/big");
  ASSERT_EQ(b.largest_dirs().size(), SizeTreeBuilder::kRanked);
  for (std::size_t i = 1; i < b.largest_dirs().size(); ++i) {
    EXPECT_GE(b.largest_dirs()[i - 1].bytes, b.largest_dirs()[i].bytes);
  }
}

// Saved and restored at any point, the builder finishes with the tree it
// would have had: the picture of a resumed walk is the picture of the walk.
TEST(SizeTree, SavedAndRestoredPartWayGivesTheSameTree) {
  SizeTreeBuilder whole("/", SizeTreeBuilder::kDefaultDepth);
  FeedBucket(&whole, 11, [](int) {});
  const SizeNode expected = whole.Finish();
  std::string expected_lines = vrixcli::TreeLines(expected, "/", {3, true, false, 20}, false);

  for (int stop : {1, 57, 1999}) {
    SizeTreeBuilder first("/", SizeTreeBuilder::kDefaultDepth);
    std::string saved;
    std::vector<std::string> open;
    FeedBucket(&first, 11, [&](int n) {
      if (n == stop) {
        saved = first.Save();
        open = first.OpenDirs();
      }
    });
    // A builder restored from the save is fed the rest of the walk.
    std::string why;
    SizeTreeBuilder replay("/", SizeTreeBuilder::kDefaultDepth);
    ASSERT_TRUE(replay.Restore(saved, open, &why)) << why;
    int n = 0;
    bool past = false;
    std::mt19937_64 rng(11);
    std::lognormal_distribution<double> size(8.0, 3.0);
    for (int a = 0; a < 20; ++a) {
      const std::string da = "/top" + std::to_string(a) + "/";
      for (int x = 0; x < 10; ++x) {
        const std::string dx = da + "mid" + std::to_string(x) + "/";
        for (int y = 0; y < 10; ++y) {
          const std::string dy = dx + "leaf" + std::to_string(y) + "/";
          for (int f = 0; f < 100; ++f) {
            const auto s = static_cast<std::int64_t>(size(rng));
            if (past) replay.File(dy, "f" + std::to_string(f), s);
          }
          if (past) replay.DirEnd(dy);
          if (++n == stop) past = true;
        }
        if (past) replay.DirEnd(dx);
      }
      if (past) replay.DirEnd(da);
    }
    SizeNode got = replay.Finish();
    EXPECT_EQ(vrixcli::TreeLines(got, "/", {3, true, false, 20}, false), expected_lines) << stop;
    EXPECT_EQ(got.bytes, expected.bytes);
    EXPECT_EQ(replay.largest_files()[0].path, whole.largest_files()[0].path);
  }
}

TEST(SizeTree, RefusesADamagedOrMisplacedSave) {
  SizeTreeBuilder b("/", SizeTreeBuilder::kDefaultDepth);
  b.File("/a/", "x", 5);
  b.File("/a/b/", "y", 7);
  const std::string saved = b.Save();
  const std::vector<std::string> open = b.OpenDirs();
  ASSERT_EQ(open, (std::vector<std::string>{"/", "/a/", "/a/b/"}));
  std::string why;
  {
    SizeTreeBuilder ok("/", SizeTreeBuilder::kDefaultDepth);
    ASSERT_TRUE(ok.Restore(saved, open, &why)) << why;
  }
  // Every cut is refused, and so is a changed digit or a walk elsewhere.
  for (std::size_t cut = 0; cut < saved.size(); ++cut) {
    SizeTreeBuilder r("/", SizeTreeBuilder::kDefaultDepth);
    EXPECT_FALSE(r.Restore(saved.substr(0, cut), open, &why)) << cut;
  }
  std::string more_bytes = saved;
  more_bytes.replace(more_bytes.rfind("\n7\n"), 3, "\n9\n");  // y's size above its folder's
  SizeTreeBuilder r1("/", SizeTreeBuilder::kDefaultDepth);
  EXPECT_FALSE(r1.Restore(more_bytes, open, &why));
  SizeTreeBuilder r2("/", SizeTreeBuilder::kDefaultDepth);
  EXPECT_FALSE(r2.Restore(saved, {"/", "/a/", "/c/"}, &why));
  EXPECT_NE(why.find("does not stand where the walk stands"), std::string::npos) << why;
  SizeTreeBuilder r3("/", 3);
  EXPECT_FALSE(r3.Restore(saved, open, &why));
}

}  // namespace
}  // namespace clitest

// du --html opened in a real headless browser: the page makes no request
// and logs no error, each level's rectangles have the areas of their byte
// (and file) shares, a click enters a folder and the breadcrumb leads back,
// and a bucket of 1,000,000 files gives a page of bounded size that the
// browser renders in under two seconds.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>
#include <json/json.h>

#include "cli_env.h"
#include "headless_browser.h"

namespace clitest {
namespace {

namespace fs = std::filesystem;
using vrixtest::ProcessResult;

// The cells of the level shown: name ("" for "other"), kind and box.
constexpr char kCells[] = R"js(
  Array.from(document.querySelectorAll('#map > .cell')).map(function (c) {
    var r = c.getBoundingClientRect();
    return { name: c.dataset.name, kind: c.dataset.kind, x: r.left, y: r.top,
             w: r.width, h: r.height, title: c.title };
  }))js";

struct Cell {
  std::string name, kind, title;
  double x, y, w, h;
};

std::vector<Cell> Cells(HeadlessBrowser& b) {
  std::vector<Cell> cells;
  for (const Json::Value& c : b.Evaluate(kCells)) {
    cells.push_back(Cell{c["name"].asString(), c["kind"].asString(), c["title"].asString(),
                         c["x"].asDouble(), c["y"].asDouble(), c["w"].asDouble(),
                         c["h"].asDouble()});
  }
  return cells;
}

// Every cell's share of the map's area is its share of `expected` (what
// the local tree holds, by name) within 1%, and the cells cover the map.
void ExpectAreasFollow(const std::vector<Cell>& cells, const std::map<std::string, double>& expected,
                       double map_area) {
  double total = 0;
  for (const auto& [name, v] : expected) total += v;
  ASSERT_EQ(cells.size(), expected.size());
  double covered = 0;
  for (const Cell& c : cells) {
    auto it = expected.find(c.name);
    ASSERT_NE(it, expected.end()) << c.name;
    const double share = it->second / total;
    const double area = c.w * c.h / map_area;
    EXPECT_NEAR(area, share, share * 0.01) << c.name;
    covered += c.w * c.h;
  }
  EXPECT_NEAR(covered, map_area, map_area * 0.001);
}

class CliTreemap : public CliBucketTest {
 protected:
  void SetUp() override {
    CliBucketTest::SetUp();
    ASSERT_FALSE(HeadlessBrowser::Program().empty())
        << "no headless browser: run scripts/setup.sh (chromium-headless-shell)";
  }

  // The page's requests other than the document, and its errors.
  static std::vector<std::string> Problems(const HeadlessBrowser& b, const std::string& url) {
    std::vector<std::string> problems;
    for (const Json::Value& e : b.events()) {
      const std::string method = e["method"].asString();
      const Json::Value& p = e["params"];
      if (method == "Network.requestWillBeSent" && p["request"]["url"].asString() != url) {
        problems.push_back("request " + p["request"]["url"].asString());
      } else if (method == "Runtime.exceptionThrown") {
        problems.push_back("exception " + p["exceptionDetails"]["text"].asString());
      } else if (method == "Runtime.consoleAPICalled" &&
                 (p["type"].asString() == "error" || p["type"].asString() == "warning")) {
        problems.push_back("console " + p["args"][0]["value"].asString());
      } else if (method == "Log.entryAdded" && (p["entry"]["level"].asString() == "error" ||
                                                p["entry"]["level"].asString() == "warning")) {
        problems.push_back("log " + p["entry"]["text"].asString());
      }
    }
    return problems;
  }
};

std::uint64_t BytesBelow(const fs::path& p) {
  if (!fs::is_directory(p)) return fs::file_size(p);
  std::uint64_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(p)) {
    if (e.is_regular_file()) n += e.file_size();
  }
  return n;
}

std::uint64_t FilesBelow(const fs::path& p) {
  if (!fs::is_directory(p)) return 1;
  std::uint64_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(p)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

TEST_F(CliTreemap, PageDrawsSharesEntersFoldersAndMakesNoRequest) {
  // Every entry holds at least 2% of its folder, so no cell is folded and
  // each is large enough to measure.
  fs::path root = fs::path(dir_.path()) / "tree";
  auto put = [&](const std::string& rel, std::size_t size) {
    fs::create_directories((root / rel).parent_path());
    dir_.WriteFile(fs::relative(root / rel, dir_.path()).string(), std::string(size, 'x'));
  };
  put("video/a.mp4", 400000);
  put("video/b.mp4", 150000);
  put("video/clips/c1", 50000);
  put("video/clips/c2", 30000);
  put("photos/2024/p1", 120000);
  put("photos/2024/p2", 60000);
  put("photos/2025/p3", 90000);
  put("photos/index", 20000);
  put("docs/<script>alert(1)<\\/script>.txt", 40000);
  put("docs/notes", 25000);
  put("readme", 15000);
  ASSERT_TRUE(Emu().SeedFromDir(bucket_, root.string()));
  const std::string html = dir_.path() + "/bucket.html";
  ProcessResult r = RunVrix({"--no-progress"}, {"du", "--html", html});
  ASSERT_EQ(r.exit_status, 0) << r.err;

  HeadlessBrowser b(dir_.path() + "/profile");
  ASSERT_TRUE(b.ok()) << b.error();
  ASSERT_TRUE(b.OpenPage(1200, 800)) << b.error();
  const std::string url = "file://" + html;
  ASSERT_TRUE(b.Navigate(url)) << b.error();
  const double map_area = b.Evaluate(
      "(function(){var r=document.getElementById('map');return r.clientWidth*r.clientHeight;})()")
                              .asDouble();
  ASSERT_GT(map_area, 100000.0);

  auto shares = [&](const fs::path& dir, bool files) {
    std::map<std::string, double> m;
    for (const auto& e : fs::directory_iterator(dir)) {
      m[e.path().filename().string()] =
          static_cast<double>(files ? FilesBelow(e.path()) : BytesBelow(e.path()));
    }
    return m;
  };
  std::vector<Cell> top = Cells(b);
  ExpectAreasFollow(top, shares(root, false), map_area);
  // The name that looks like markup is text, not an element.
  std::vector<Cell> docs_level;
  EXPECT_EQ(b.Evaluate("document.querySelectorAll('script').length").asInt(), 2);

  // A click in the middle of "photos" shows its children.
  const auto photos = std::find_if(top.begin(), top.end(), [](const Cell& c) { return c.name == "photos"; });
  ASSERT_NE(photos, top.end());
  EXPECT_NE(photos->title.find("photos/"), std::string::npos) << photos->title;
  ASSERT_TRUE(b.Click(photos->x + photos->w / 2, photos->y + photos->h / 2)) << b.error();
  const char* kEntered = R"js(new Promise(function (resolve, reject) {
      var t0 = performance.now();
      (function check() {
        var cur = document.querySelector('#crumbs .current');
        if (cur && cur.textContent === 'photos/') return resolve(true);
        if (performance.now() - t0 > 10000) return reject(new Error('not entered'));
        requestAnimationFrame(check);
      })();
    }))js";
  ASSERT_TRUE(b.Evaluate(kEntered).asBool()) << b.error();
  ExpectAreasFollow(Cells(b), shares(root / "photos", false), map_area);

  // By file counts instead of bytes.
  b.Evaluate("(function(){var i=document.querySelector('input[value=files]');i.click();return 1;})()");
  ExpectAreasFollow(Cells(b), shares(root / "photos", true), map_area);

  // The breadcrumb's first link leads back to the start.
  const Json::Value link = b.Evaluate(R"js((function () {
      var r = document.querySelector('#crumbs a').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    })())js");
  ASSERT_TRUE(b.Click(link["x"].asDouble(), link["y"].asDouble()));
  const char* kBack = R"js(new Promise(function (resolve, reject) {
      var t0 = performance.now();
      (function check() {
        var cur = document.querySelector('#crumbs .current');
        if (cur && cur.textContent === '/') return resolve(true);
        if (performance.now() - t0 > 10000) return reject(new Error('not back'));
        requestAnimationFrame(check);
      })();
    }))js";
  ASSERT_TRUE(b.Evaluate(kBack).asBool()) << b.error();
  ExpectAreasFollow(Cells(b), shares(root, true), map_area);

  // The largest files are listed beside the map, the largest first.
  EXPECT_EQ(b.Evaluate("document.querySelector('#largest-files td:nth-child(2)').textContent")
                .asString(),
            "/video/a.mp4");
  const std::vector<std::string> problems = Problems(b, url);
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_TRUE(b.ok()) << b.error();
}

TEST_F(CliTreemap, FailedFoldersAreMarkedOnThePage) {
  fs::path root = fs::path(dir_.path()) / "tree";
  for (const char* rel : {"good/a", "bad/b", "bad/c"}) {
    fs::create_directories((root / rel).parent_path());
    dir_.WriteFile(fs::relative(root / rel, dir_.path()).string(), std::string(5000, 'x'));
  }
  ASSERT_TRUE(Emu().SeedFromDir(bucket_, root.string()));
  vrixemu::Fault fault;
  fault.api = "/api/vrix_list_file";
  fault.bucket = bucket_;
  fault.path = "/bad";
  fault.count = 1000;
  Emu().AddFault(fault);
  const std::string html = dir_.path() + "/partial.html";
  ProcessResult r = RunVrix({"--no-progress", "--retries", "0"}, {"du", "--keep-going", "--html", html});
  Emu().ClearFaults();
  EXPECT_EQ(r.exit_status, 2) << r.err;

  HeadlessBrowser b(dir_.path() + "/profile");
  ASSERT_TRUE(b.OpenPage(1000, 700)) << b.error();
  ASSERT_TRUE(b.Navigate("file://" + html)) << b.error();
  EXPECT_EQ(b.Evaluate("document.querySelector('#failures li').textContent").asString(), "/bad/");
  EXPECT_NE(b.Evaluate("document.getElementById('failures').textContent").asString().find(
                "partial: 1 folder could not be listed"),
            std::string::npos);
  // The failed folder has no bytes to draw; the page says so in its list
  // and draws the folder that was walked.
  std::vector<Cell> cells = Cells(b);
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells[0].name, "good");
  EXPECT_TRUE(Problems(b, "file://" + html).empty());
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VRIX_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define VRIX_SANITIZED 1
#endif
#endif

// 1,000 folders of 1,000 files under 110 others, on an emulator of its own
// with pages of 1,000 entries. Run in the plain build only: under the
// sanitizers the walk alone takes minutes, and what it checks (the page's
// size and the browser's time) is not about memory errors.
TEST_F(CliTreemap, AMillionFilesGiveAPageOfBoundedSizeThatOpensQuickly) {
#ifdef VRIX_SANITIZED
  GTEST_SKIP() << "the million-file walk runs in the plain build";
#else
  const vrixtest::TestAccount account{kAccessId, kSecretKey, kSecretId};
  std::unique_ptr<vrixemu::Emulator> emu = vrixtest::StartEmulatorFor(account, 1000);
  vrixemu::SyntheticShape shape;
  shape.fanout = 10;
  shape.depth = 3;
  shape.files = 1000;
  shape.files_at_leaves_only = true;
  ASSERT_EQ(shape.FileCount(), 1000000u);
  emu->AddSynthetic("million", shape);
  const std::string conf = WriteConfig(dir_, "million");
  const std::string html = dir_.path() + "/million.html";
  vrixtest::ProcessOptions options;
  options.env = {{"VRIX_API_HOST", emu->HostPort()}, {"VRIX_DOWNLOAD_HOST", emu->HostPort()}};
  options.timeout_seconds = 600;
  // du alone, then with both pictures: what the pictures hold must not
  // grow with the bucket (a node per file would be over 100 MB here).
  ProcessResult plain = vrixtest::RunProcess(
      {VRIX_BIN, "--config", conf, "--no-progress", "--jobs", "8", "du"}, options);
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  const std::string ncdu = dir_.path() + "/million.json";
  ProcessResult r = vrixtest::RunProcess({VRIX_BIN, "--config", conf, "--no-progress", "--jobs",
                                          "8", "du", "--html", html, "--ncdu", ncdu},
                                         options);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("1,000,000 files  1,110 dirs"), std::string::npos) << r.out;
  EXPECT_EQ(r.out, plain.out);
  const auto size = fs::file_size(html);
  EXPECT_LT(size, 4u << 20);
  std::printf("peak memory of vrix du: %ld KiB alone, %ld KiB with --html and --ncdu "
              "(ncdu export %ju bytes)\n",
              plain.program_peak_rss_kb, r.program_peak_rss_kb,
              static_cast<std::uintmax_t>(fs::file_size(ncdu)));
  EXPECT_LT(r.program_peak_rss_kb, plain.program_peak_rss_kb + 32 * 1024);

  HeadlessBrowser b(dir_.path() + "/profile");
  ASSERT_TRUE(b.OpenPage(1400, 900)) << b.error();
  ASSERT_TRUE(b.Navigate("file://" + html)) << b.error();
  // From the start of the navigation to the end of the load event, which
  // runs after the page's script drew the map: the browser's own clock.
  const double ms = b.Evaluate(
      "performance.getEntriesByType('navigation')[0].loadEventEnd").asDouble();
  std::printf("million-file page: %ju bytes, loaded and drawn in %.0f ms\n",
              static_cast<std::uintmax_t>(size), ms);
  EXPECT_GT(ms, 0.0);
  EXPECT_LT(ms, 2000.0);
  std::vector<Cell> cells = Cells(b);
  EXPECT_EQ(cells.size(), 10u);  // d0 .. d9, a tenth each
  EXPECT_TRUE(Problems(b, "file://" + html).empty());
#endif
}

}  // namespace
}  // namespace clitest

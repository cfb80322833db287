// The walk engine in process, against a fake listing service: retry policy
// and pacing, keep-going, and the parallel feed giving the visitor exactly
// the events of the sequential one, hostile listings included.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fake_request_clock.h"
#include "vrix/page_feeds.h"
#include "walk_recorder.h"
#include "tool_settings.h"

using namespace vrixsdk;  // NOLINT(google-build-using-namespace)

namespace {

using std::chrono::milliseconds;

// A directory tree served in pages of `page_size` entries in name order.
// Paths are matched with slashes squeezed, so both joins of the walk work.
struct FakeTree {
  struct Dir {
    std::vector<ListingEntry> entries;  // sorted by name
    bool cycles = false;  // the page after the last entry starts the listing again
  };
  std::map<std::string, Dir> dirs;
  std::size_t page_size = 2;
  // (path|marker) -> tries that still fail, and how.
  struct Fault {
    int remaining;
    long http_status;
    long retry_after;
  };
  std::map<std::string, Fault> faults;
  std::mutex mu;
  std::atomic<int> requests{0};
  // When set, every request is written down with the clock's time and the
  // thread that sent it.
  RequestClock* clock = nullptr;
  std::vector<RequestClock::TimePoint> sent_at;
  std::vector<std::thread::id> sent_from;

  static std::string Squeeze(const std::string& path) {
    std::string out;
    for (char c : path) {
      if (c == '/' && !out.empty() && out.back() == '/') continue;
      out += c;
    }
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
  }

  void Add(const std::string& dir, ListingEntry entry) {
    auto& d = dirs[dir];
    d.entries.push_back(std::move(entry));
    std::sort(d.entries.begin(), d.entries.end(),
              [](const ListingEntry& a, const ListingEntry& b) { return a.name < b.name; });
  }

  void Serve(const std::string& raw_path, const std::string& marker, ListingTry* out) {
    ++requests;
    const std::string path = Squeeze(raw_path);
    out->reply.clear();
    out->transfer = vrixsdk::TransferStatus();
    out->reading = ListingReading();
    std::lock_guard<std::mutex> lock(mu);
    if (clock != nullptr) {
      sent_at.push_back(clock->Now());
      sent_from.push_back(std::this_thread::get_id());
    }
    auto fault = faults.find(path + "|" + marker);
    if (fault != faults.end() && fault->second.remaining > 0) {
      --fault->second.remaining;
      out->client_ok = false;
      out->reply = "failed " + path + " after [" + marker + "]\n";
      out->transfer.http_status = fault->second.http_status;
      out->transfer.retry_after_seconds = fault->second.retry_after;
      out->reading.verdict = vrixsdk::ReplyReader::kFailure;
      out->reading.code = -1;
      out->reading.msg = "fault";
      return;
    }
    out->client_ok = true;
    out->reading.verdict = vrixsdk::ReplyReader::kSuccess;
    const Dir& dir = dirs[path];
    auto it = dir.entries.begin();
    if (!marker.empty()) {
      it = std::upper_bound(dir.entries.begin(), dir.entries.end(), marker,
                            [](const std::string& m, const ListingEntry& e) { return m < e.name; });
      if (it == dir.entries.end() && dir.cycles) it = dir.entries.begin();
    }
    for (std::size_t n = 0; it != dir.entries.end() && n < page_size; ++it, ++n) {
      out->reading.entries.push_back(*it);
    }
    out->reading.status =
        out->reading.entries.empty() ? ListingReading::kComplete : ListingReading::kEntries;
  }
};

using FakeClient = ServingClient<FakeTree>;

struct Outcome {
  WalkResult result;
  std::vector<std::string> events;
};

Outcome WalkTree(FakeTree& tree, const WalkSettings& settings, PathJoin join = PathJoin::kTrailingSlash) {
  FakeClient client(&tree);
  RecordingVisitor visitor(join);
  ListingClientFactory factory = [&tree] { return std::make_unique<FakeClient>(&tree); };
  WalkResult result = RunWalk(settings, client, factory, visitor, "/");
  return {result, visitor.events};
}

ListingEntry File(const std::string& name, int64_t size = 1) {
  ListingEntry e;
  e.name = name;
  e.type = EntryType::kFile;
  if (size >= 0) e.size = static_cast<std::uint64_t>(size);
  return e;
}
ListingEntry Dir(const std::string& name) {
  ListingEntry e;
  e.name = name;
  e.type = EntryType::kDirectory;
  return e;
}

// A policy of `tries` tries in all: at once, every failure tried again (the
// tools' rule), or with the client's backoff and rule.
std::shared_ptr<RequestPolicy> Policy(bool backoff, int tries,
                                      std::shared_ptr<RequestClock> clock, double rate = 0) {
  if (!backoff) {
    auto immediate = ImmediateTriesPolicy(tries);
    RetryOptions retry = immediate->retry();
    return std::make_shared<RequestPolicy>(retry, immediate->backoff(), PacingOptions{rate},
                                           std::move(clock));
  }
  RetryOptions retry;
  retry.max_retries = tries - 1;
  return std::make_shared<RequestPolicy>(retry, BackoffOptions{}, PacingOptions{rate},
                                         std::move(clock));
}

TEST(RequestPolicy, PausesAreCappedJitteredAndFollowRetryAfter) {
  const Status plain = Status::HttpStatus(500);
  auto immediate = ImmediateTriesPolicy();
  EXPECT_EQ(2, immediate->retry().max_retries);
  EXPECT_EQ(0, immediate->PauseAfter(1, plain).count());
  EXPECT_EQ(0, immediate->PauseAfter(2, Status::HttpStatus(429, 5)).count());  // the tools never pause

  auto backoff = Policy(true, 10, {});
  struct Case {
    int failed;
    int64_t ceiling_ms;
  } ceilings[] = {{1, 100}, {2, 200}, {3, 400}, {8, 12800}, {9, 20000}, {40, 20000}};
  for (const auto& c : ceilings) {
    SCOPED_TRACE(c.failed);
    int64_t low = c.ceiling_ms, high = 0;
    for (int i = 0; i < 2000; ++i) {
      int64_t ms = backoff->PauseAfter(c.failed, plain).count();
      low = std::min(low, ms);
      high = std::max(high, ms);
    }
    EXPECT_GE(low, 0);
    EXPECT_LE(high, c.ceiling_ms);
    // Full jitter spreads over the whole range.
    EXPECT_LT(low, c.ceiling_ms / 10);
    EXPECT_GT(high, c.ceiling_ms * 9 / 10);
  }

  struct RetryAfter {
    long status;
    long seconds;
    int64_t expected_ms;  // -1: a drawn pause
  } hints[] = {{429, 3, 3000}, {503, 0, 0}, {503, 100, 20000}, {429, 2147483647, 20000},
               {500, 3, -1}, {429, -1, -1}};
  for (const auto& h : hints) {
    SCOPED_TRACE(std::to_string(h.status) + " " + std::to_string(h.seconds));
    int64_t ms = backoff->PauseAfter(1, Status::HttpStatus(h.status, h.seconds)).count();
    if (h.expected_ms >= 0) {
      EXPECT_EQ(h.expected_ms, ms);
    } else {
      EXPECT_LE(ms, 100);
    }
  }
}

TEST(WalkEngine, TriesPausesAndPacing) {
  struct Case {
    const char* name;
    bool backoff;
    int tries;
    int failing_tries;
    long status, retry_after;
    WalkResult result;
    int requests;  // a walk that succeeds asks once more, for the page after "a"
    std::vector<int64_t> pauses;  // exact, or -1 for a drawn one
  } cases[] = {
      {"immediate, recovers on the third", false, 3, 2, 500, -1, WalkResult::kComplete, 4, {}},
      {"immediate, fails three times", false, 3, 5, 500, -1, WalkResult::kFailed, 3, {}},
      {"one try only", false, 1, 1, 500, -1, WalkResult::kFailed, 1, {}},
      {"backoff follows Retry-After", true, 5, 2, 429, 2, WalkResult::kComplete, 4, {2000, 2000}},
      {"backoff draws without a hint", true, 4, 9, 502, -1, WalkResult::kFailed, 4, {-1, -1, -1}},
  };
  // A token every 1000 s: a wait for one is far longer than any pause
  // between tries, which tells the two apart on one clock.
  constexpr double kRate = 0.001;
  const milliseconds token_wait_floor(900000);
  for (auto& c : cases) {
    // One job fetches as the walk asks; more run the pages on the loop,
    // where the waits are its timers.
    for (int jobs : {1, 3}) {
      SCOPED_TRACE(std::string(c.name) + ", jobs " + std::to_string(jobs));
      FakeTree tree;
      tree.Add("/", File("a"));
      tree.faults["/|"] = {c.failing_tries, c.status, c.retry_after};
      auto clock = std::make_shared<vrixtest::FakeRequestClock>();
      tree.clock = clock.get();
      WalkSettings settings;
      settings.jobs = jobs;
      settings.policy = Policy(c.backoff, c.tries, clock, kRate);
      Outcome o = WalkTree(tree, settings);
      EXPECT_EQ(c.result, o.result);
      EXPECT_EQ(c.requests, tree.requests.load());
      const int failed = std::min(c.failing_tries, c.tries);
      EXPECT_EQ(failed, std::count_if(o.events.begin(), o.events.end(),
                                      [](const std::string& e) { return e.rfind("try ", 0) == 0; }));
      std::vector<int64_t> pauses;
      int token_waits = 0;
      for (const auto& wait : clock->Waits()) {
        EXPECT_EQ(wait.thread, std::this_thread::get_id());
        if (wait.length() >= token_wait_floor) {
          ++token_waits;
        } else {
          pauses.push_back(wait.length().count());
        }
      }
      // Every request takes a token: each one after the first waits for it.
      EXPECT_EQ(c.requests - 1, token_waits);
      // No request went out before its token: the n-th at least (n-1)/rate
      // after the first (to within the bucket's rounding).
      ASSERT_EQ(tree.sent_at.size(), static_cast<std::size_t>(c.requests));
      for (std::size_t i = 1; i < tree.sent_at.size(); ++i) {
        const double seconds = std::chrono::duration<double>(tree.sent_at[i] - tree.sent_at[0]).count();
        EXPECT_GE(seconds, static_cast<double>(i) / kRate - 1e-6) << "request " << i;
      }
      // A zero pause is not waited.
      std::vector<int64_t> slept;
      for (int64_t p : c.pauses) {
        if (p != 0) slept.push_back(p);
      }
      const bool drawn = std::count(c.pauses.begin(), c.pauses.end(), -1) > 0;
      if (!drawn) {
        EXPECT_EQ(slept, pauses);
      } else {
        // Full jitter may draw zero, which is not waited: at most one pause
        // per draw, each within the largest bound of the draws.
        ASSERT_LE(pauses.size(), slept.size());
        for (int64_t p : pauses) {
          EXPECT_GT(p, 0);
          EXPECT_LE(p, int64_t{100} << (slept.size() - 1));
        }
      }
    }
  }
}

// A paced walk of many directories at several jobs: the same events as the
// walk unpaced, every request sent on the walk's thread and no sooner than
// its token, and no slower than the rate asks.
TEST(WalkEngine, PacingIsATimerOfTheLoop) {
  constexpr double kRate = 10;
  FakeTree unpaced_tree;
  std::mt19937 random(5);
  auto fill = [&random](FakeTree* tree) {
    for (int d = 0; d < 6; ++d) {
      const std::string dir = "d" + std::to_string(d);
      tree->Add("/", Dir(dir));
      for (int f = 0; f < static_cast<int>(random() % 7); ++f) {
        tree->Add("/" + dir, File("f" + std::to_string(f), f + 1));
      }
      tree->Add("/" + dir, Dir("sub"));
      tree->Add("/" + dir + "/sub", File("leaf", 9));
    }
  };
  fill(&unpaced_tree);
  const Outcome unpaced = WalkTree(unpaced_tree, WalkSettings());
  ASSERT_EQ(WalkResult::kComplete, unpaced.result);
  for (int jobs : {1, 8}) {
    for (double burst : {1.0, 4.0}) {
      SCOPED_TRACE("jobs " + std::to_string(jobs) + ", burst " + std::to_string(burst));
      random.seed(5);
      FakeTree tree;
      fill(&tree);
      auto clock = std::make_shared<vrixtest::FakeRequestClock>();
      tree.clock = clock.get();
      WalkSettings settings;
      settings.jobs = jobs;
      settings.policy = std::make_shared<RequestPolicy>(
          ImmediateTriesPolicy()->retry(), BackoffOptions{}, PacingOptions{kRate, burst}, clock);
      const Outcome paced = WalkTree(tree, settings);
      EXPECT_EQ(unpaced.result, paced.result);
      EXPECT_EQ(unpaced.events, paced.events);
      EXPECT_EQ(unpaced_tree.requests.load(), tree.requests.load());
      for (const auto& thread : tree.sent_from) EXPECT_EQ(thread, std::this_thread::get_id());
      const auto waits = clock->Waits();
      EXPECT_FALSE(waits.empty());
      for (const auto& wait : waits) EXPECT_EQ(wait.thread, std::this_thread::get_id());
      // Any window of t seconds holds at most burst + rate * t requests...
      std::vector<double> at;
      for (const auto& t : tree.sent_at) at.push_back(std::chrono::duration<double>(t - clock->start()).count());
      for (std::size_t i = 0; i < at.size(); ++i) {
        for (std::size_t j = i; j < at.size(); ++j) {
          EXPECT_LE(static_cast<double>(j - i + 1), burst + kRate * (at[j] - at[i]) + 1e-6)
              << "requests " << i << " to " << j;
        }
      }
      // ...and the walk took no longer than the rate asks.
      EXPECT_LE(at.back(), (static_cast<double>(at.size()) - burst) / kRate + 1e-6);
    }
  }
}

TEST(WalkEngine, RetryableDecidesWhetherToTryAgain) {
  FakeTree tree;
  tree.Add("/", File("a"));
  tree.faults["/|"] = {5, 400, -1};
  WalkSettings settings;
  settings.policy = Policy(true, 5, std::make_shared<vrixtest::FakeRequestClock>());
  EXPECT_EQ(WalkResult::kFailed, WalkTree(tree, settings).result);
  EXPECT_EQ(1, tree.requests.load());  // a 400 is final
}

void FillSmallTree(FakeTree* tree_out) {
  FakeTree& tree = *tree_out;
  tree.Add("/", File("a", 10));
  tree.Add("/", Dir("b"));
  tree.Add("/", Dir("c"));
  tree.Add("/", File("z", 5));
  tree.Add("/b", File("x", 1));
  tree.Add("/b", Dir("deep"));
  tree.Add("/b/deep", File("y", 2));
  tree.Add("/c", File("w", 3));
}

TEST(WalkEngine, KeepGoingSkipsAFailedDirectory) {
  for (int jobs : {1, 4}) {
    SCOPED_TRACE(jobs);
    for (bool keep_going : {false, true}) {
      SCOPED_TRACE(keep_going);
      FakeTree tree;
      FillSmallTree(&tree);
      tree.faults["/b/deep|"] = {99, 503, -1};
      WalkSettings settings;
      settings.jobs = jobs;
      settings.keep_going = keep_going;
      Outcome o = WalkTree(tree, settings);
      std::vector<std::string> head = {"file / a 10", "try failed /b/deep after []\n",
                                       "try failed /b/deep after []\n", "try failed /b/deep after []\n",
                                       "failed /b/deep/ -1 fault", "end /b/deep/ fail"};
      if (keep_going) {
        EXPECT_EQ(WalkResult::kPartial, o.result);
        head.insert(head.end(), {"file /b/ x 1", "end /b/ ok", "file /c/ w 3", "end /c/ ok", "file / z 5"});
      } else {
        EXPECT_EQ(WalkResult::kFailed, o.result);
        head.push_back("end /b/ fail");
      }
      EXPECT_EQ(head, o.events);
    }
  }
}

TEST(WalkEngine, JoinsOfBothTools) {
  FakeTree tree;
  FillSmallTree(&tree);
  Outcome o = WalkTree(tree, WalkSettings(), PathJoin::kLeadingSlash);
  EXPECT_EQ(WalkResult::kComplete, o.result);
  EXPECT_EQ((std::vector<std::string>{"file / a 10", "file //b/deep y 2", "end //b/deep ok", "file //b x 1",
                                      "end //b ok", "file //c w 3", "end //c ok", "file / z 5"}),
            o.events);
}

// Random trees with failures, unusable names and cycling listings: every
// feed and job count gives the visitor the same events and result.
TEST(WalkEngine, ParallelFeedGivesTheSequentialEvents) {
  const std::vector<std::string> bad = {"..", ".", "", "a/b", std::string("n\0l", 3)};
  int refusals = 0, failures = 0;
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    FakeTree tree;
    tree.page_size = 1 + rng() % 3;
    std::vector<std::pair<std::string, int>> todo = {{"/", 0}};
    while (!todo.empty()) {
      auto [path, depth] = todo.back();
      todo.pop_back();
      int entries = static_cast<int>(rng() % 6);
      for (int i = 0; i < entries; ++i) {
        std::string name = std::string(1, static_cast<char>('a' + rng() % 6)) + std::to_string(i);
        bool dir = depth < 3 && rng() % 3 == 0;
        if (rng() % 40 == 0) name = bad[rng() % bad.size()];
        tree.Add(path, dir ? Dir(name) : File(name, static_cast<int64_t>(rng() % 100)));
        if (dir) todo.push_back({(path == "/" ? "" : path) + "/" + name, depth + 1});
      }
      if (entries > 0 && rng() % 15 == 0) tree.dirs[path].cycles = true;
      if (rng() % 12 == 0) tree.faults[path + "|"] = {static_cast<int>(1 + rng() % 4), 500, -1};
    }
    for (bool keep_going : {false, true}) {
      SCOPED_TRACE(keep_going);
      Outcome reference;
      for (int jobs : {1, 2, 8, 64}) {
        SCOPED_TRACE(jobs);
        FakeTree copy;
        copy.dirs = tree.dirs;
        copy.page_size = tree.page_size;
        copy.faults = tree.faults;
        WalkSettings settings;
        settings.jobs = jobs;
        settings.keep_going = keep_going;
        Outcome o = WalkTree(copy, settings);
        if (jobs == 1) {
          reference = o;
          for (const auto& e : o.events) {
            refusals += e.rfind("refused", 0) == 0;
            failures += e.rfind("failed", 0) == 0;
          }
          continue;
        }
        EXPECT_EQ(reference.result, o.result);
        EXPECT_EQ(reference.events, o.events);
      }
    }
  }
  // The seeds reach refused listings and failed pages.
  EXPECT_GT(refusals, 0);
  EXPECT_GT(failures, 0);
}

// Stops the walk at its n-th chance, keeping the frontier.
class StopAt : public WalkCheckpoint {
 public:
  explicit StopAt(int n) : n_(n) {}
  bool Due() override { return ++calls_ == n_; }
  bool Save(const WalkFrontier& frontier) override {
    saved = frontier;
    ++saves;
    return false;
  }
  WalkFrontier saved;
  int saves = 0;

 private:
  int n_;
  int calls_ = 0;
};

// Saves at every chance and goes on.
class SaveAlways : public WalkCheckpoint {
 public:
  bool Due() override { return true; }
  bool Save(const WalkFrontier& frontier) override {
    depths.push_back(frontier.frames.size());
    return true;
  }
  std::vector<std::size_t> depths;
};

void FillPagedTree(FakeTree* tree) {
  tree->page_size = 2;
  for (const char* f : {"a", "b", "m", "q"}) tree->Add("/", File(f));
  for (const char* d : {"c", "k", "p"}) tree->Add("/", Dir(d));
  for (const char* f : {"c1", "c2", "c3", "c4", "c5"}) tree->Add("/c", File(f));
  tree->Add("/c", Dir("cd"));
  tree->Add("/c/cd", File("x"));
  tree->Add("/c/cd", Dir("deeper"));
  tree->Add("/c/cd/deeper", File("y"));
  tree->Add("/c/cd/deeper", File("z"));
  tree->Add("/k", Dir("k1"));
  tree->Add("/p", File("p1"));
}

TEST(WalkEngine, InterruptedAndResumedWalkVisitsEverythingOnce) {
  FakeTree full_tree;
  FillPagedTree(&full_tree);
  Outcome full = WalkTree(full_tree, WalkSettings());
  ASSERT_EQ(WalkResult::kComplete, full.result);
  const int chances = full_tree.requests.load();  // the walk's page fetches

  for (PathJoin join : {PathJoin::kTrailingSlash, PathJoin::kLeadingSlash}) {
    Outcome reference;
    {
      FakeTree tree;
      FillPagedTree(&tree);
      reference = WalkTree(tree, WalkSettings(), join);
    }
    for (int first_jobs : {1, 4}) {
      for (int second_jobs : {1, 4}) {
        for (int stop = 1; stop <= chances; ++stop) {
          SCOPED_TRACE("jobs " + std::to_string(first_jobs) + " then " + std::to_string(second_jobs) +
                       ", stopped at page " + std::to_string(stop));
          FakeTree tree;
          FillPagedTree(&tree);
          FakeClient client(&tree);
          ListingClientFactory factory = [&tree] { return std::make_unique<FakeClient>(&tree); };
          WalkSettings settings;
          settings.jobs = first_jobs;
          StopAt checkpoint(stop);
          RecordingVisitor first(join);
          ASSERT_EQ(WalkResult::kInterrupted, RunWalk(settings, client, factory, first, "/", &checkpoint));
          ASSERT_EQ(1, checkpoint.saves);
          const int before = tree.requests.load();

          settings.jobs = second_jobs;
          RecordingVisitor second(join);
          EXPECT_EQ(WalkResult::kComplete,
                    RunWalk(settings, client, factory, second, "ignored", nullptr, &checkpoint.saved));
          std::vector<std::string> events = first.events;
          events.insert(events.end(), second.events.begin(), second.events.end());
          EXPECT_EQ(reference.events, events);
          if (first_jobs == 1 && second_jobs == 1) {
            // Only the pages the frontier stands on are asked for again.
            EXPECT_EQ(before, stop - 1);
            EXPECT_LE(tree.requests.load(), chances + static_cast<int>(checkpoint.saved.frames.size()));
          }
        }
      }
    }
  }

  // Saving without stopping changes nothing, at every depth of the walk.
  FakeTree tree;
  FillPagedTree(&tree);
  FakeClient client(&tree);
  WalkSettings settings;
  SequentialFeed feed(client, settings);
  SaveAlways always;
  RecordingVisitor visitor(PathJoin::kTrailingSlash);
  EXPECT_EQ(WalkResult::kComplete, Walk(feed, visitor, "/", false, &always, nullptr));
  EXPECT_EQ(full.events, visitor.events);
  EXPECT_EQ(static_cast<std::size_t>(chances), always.depths.size());
  EXPECT_EQ(4u, *std::max_element(always.depths.begin(), always.depths.end()));
}

TEST(WalkEngine, FeedBuiltWithoutTheFrontierDeclinesIt) {
  FakeTree tree;
  FillPagedTree(&tree);
  WalkSettings settings;
  settings.jobs = 4;
  ParallelFeed feed([&tree] { return std::make_unique<FakeClient>(&tree); }, settings, "/",
                    PathJoin::kTrailingSlash);
  WalkFrontier frontier;
  frontier.frames = {{"/", "", {}, 3}, {"/c/", "", {}, 0}};
  RecordingVisitor visitor(PathJoin::kTrailingSlash);
  EXPECT_EQ(WalkResult::kFailed, Walk(feed, visitor, "/", false, nullptr, &frontier));
  EXPECT_TRUE(visitor.events.empty());
}

// A frontier is data from outside (a checkpoint file): an entry index no
// page reaches neither sizes memory nor wraps around to walk a page again.
TEST(WalkEngine, AFrontierIndexBeyondEveryPageNeitherAllocatesNorWraps) {
  const std::size_t max = std::numeric_limits<std::size_t>::max();
  std::vector<std::string> sequential;
  for (std::size_t done : {max, max - 1, std::size_t{1000000000000}, max - 2}) {
    for (int jobs : {1, 4}) {
      SCOPED_TRACE("done " + std::to_string(done) + ", jobs " + std::to_string(jobs));
      FakeTree tree;
      FillPagedTree(&tree);
      FakeClient client(&tree);
      ListingClientFactory factory = [&tree] { return std::make_unique<FakeClient>(&tree); };
      WalkSettings settings;
      settings.jobs = jobs;
      // Walking /c/, listed on the root's second page (c, k).
      WalkFrontier frontier;
      frontier.frames = {{"/", "b", {}, done}, {"/c/", "", {}, 0}};
      RecordingVisitor visitor(PathJoin::kTrailingSlash);
      const WalkResult result = RunWalk(settings, client, factory, visitor, "/", nullptr, &frontier);
      if (done >= max - 1) {
        // One past it does not fit: refused before anything is visited.
        EXPECT_EQ(WalkResult::kFailed, result);
        EXPECT_TRUE(visitor.events.empty()) << ::testing::PrintToString(visitor.events);
        continue;
      }
      // The rest of that page is taken as visited; /c/ is walked once.
      EXPECT_EQ(WalkResult::kComplete, result);
      EXPECT_EQ(1, std::count(visitor.events.begin(), visitor.events.end(), "end /c/ ok"));
      EXPECT_EQ(0, std::count(visitor.events.begin(), visitor.events.end(), "end /k/ ok"));
      if (jobs == 1) sequential = visitor.events;
      EXPECT_EQ(sequential, visitor.events);
    }
  }
}

TEST(ToolSettings, ReadOnceFromTheGivenEnvironment) {
  struct Case {
    const char* jobs;  // nullptr: unset
    bool ok;
    int expected;
  } cases[] = {{nullptr, true, 1}, {"8", true, 8}, {"256", true, 256}, {"0", false, 0}, {"x", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.jobs ? c.jobs : "unset");
    std::vector<std::string> asked;
    vrixsdk::EnvLookup env = [&](const char* name) -> const char* {
      asked.push_back(name);
      return std::string(name) == "VRIX_JOBS" ? c.jobs : nullptr;
    };
    WalkSettings settings;
    std::string error;
    EXPECT_EQ(c.ok, ReadToolSettings(env, &settings, &error));
    if (c.ok) {
      EXPECT_EQ(c.expected, settings.jobs);
    } else {
      EXPECT_EQ(std::string("VRIX_JOBS must be a whole number from 1 to 256, not [") + c.jobs + "]", error);
    }
    EXPECT_NE(asked.end(), std::find(asked.begin(), asked.end(), "VRIX_JOBS"));
  }
}

}  // namespace

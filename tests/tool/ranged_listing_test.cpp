// One directory listed in ranges at once: the cut points, and the parallel
// feed giving the visitor exactly the sequential walk's events on flat and
// mixed trees of names of any bytes, also from listings that betray the byte
// order the ranges rely on.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cmath>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vrix/name_cuts.h"
#include "vrix/page_feeds.h"
#include "name_shapes.h"
#include "walk_recorder.h"

using namespace vrixsdk;  // NOLINT(google-build-using-namespace)

namespace {

// An entry of a made listing, a file or a directory, of size 1.
ListingEntry Listed(const std::string& name, bool is_file) {
  ListingEntry e;
  e.name = name;
  e.type = is_file ? EntryType::kFile : EntryType::kDirectory;
  e.size = 1;
  return e;
}

bool NameLike(const std::string& s) { return !s.empty() && s.find('\0') == std::string::npos; }

// A scale from the bytes of every name it is given.
NameScale ScaleOf(const std::vector<std::string>& names) { return NameScale(names); }

// A page of `count` names `prefix` + a number of `width` digits, from `from`.
std::vector<std::string> Numbered(const std::string& prefix, int from, int count, int width) {
  std::vector<std::string> names;
  for (int i = from; i < from + count; ++i) {
    std::string digits = std::to_string(i);
    names.push_back(prefix + std::string(static_cast<std::size_t>(width) - digits.size(), '0') + digits);
  }
  return names;
}

TEST(NameCuts, EvenCutsLieStrictlyBetweenInOrder) {
  struct Case {
    std::vector<std::string> sample;
    std::string after, before;
    std::size_t pieces;
    std::size_t at_least;  // cuts expected
  } cases[] = {
      {{"a", "b"}, "a", "b", 4, 2},
      {{}, "", "\xff", 16, 15},
      {Numbered("file", 100, 100, 6), "file000100", "file999999", 8, 7},
      {{"ab", "abd", "abc"}, "ab", "abc", 5, 0},        // `after` begins `before`
      {{"\x7f\xff", "\x80"}, "\x7f\xff", "\x80", 4, 3},  // across the sign bit
      {{"x\xff\xff", "y"}, "x\xff\xff", "y", 3, 2},
      {{"q1", "q2"}, "q1", "q2", 4, 2},                  // between the bytes seen
      {{"a", "a\x01"}, "a", "a\x01", 4, 0},              // nothing lies between
      {{"a", "b"}, "b", "a", 4, 0},                      // not an interval
      {{"same"}, "same", "same", 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after + " .. " + c.before);
    std::vector<std::string> cuts = ScaleOf(c.sample).EvenCuts(c.after, c.before, c.pieces);
    EXPECT_GE(cuts.size(), c.at_least);
    EXPECT_LT(cuts.size(), std::max<std::size_t>(c.pieces, 1));
    std::string floor = c.after;
    for (const std::string& cut : cuts) {
      EXPECT_TRUE(NameLike(cut));
      EXPECT_LT(floor, cut);
      EXPECT_LT(cut, c.before);
      floor = cut;
    }
  }
  // Names of decimal digits read as decimal numbers: 0000..9999 in ten
  // pieces cut at about every thousand.
  std::vector<std::string> cuts = ScaleOf(Numbered("n", 0, 100, 4)).EvenCuts("n0000", "n9999", 10);
  ASSERT_EQ(9u, cuts.size());
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    SCOPED_TRACE(cuts[i]);
    EXPECT_EQ(std::string("n") + static_cast<char>('1' + i), cuts[i].substr(0, 2));
  }
}

TEST(NameCuts, GrowingCutsWidenPastThePage) {
  // A page of k00000..k00099: pieces of 4 such pages, then 8, 16, ...
  std::vector<std::string> cuts = ScaleOf(Numbered("k", 0, 100, 5)).GrowingCuts("k00000", "k00099", 4, 6);
  ASSERT_EQ(5u, cuts.size());
  std::string floor = "k00099";
  for (const std::string& cut : cuts) {
    EXPECT_TRUE(NameLike(cut));
    EXPECT_LT(floor, cut);
    floor = cut;
  }
  EXPECT_EQ("k004", cuts[0].substr(0, 4));  // about 4 pages on
  // then about 8 more, then 16 (the scale counts a name's end as a digit)
  EXPECT_TRUE(cuts[1] > "k009" && cuts[1] < "k014") << cuts[1];
  EXPECT_TRUE(cuts[2] >= "k02" && cuts[2] < "k032") << cuts[2];
  // Pages near the end of the names under their prefix: the places lifted
  // over hold digits only ("f" is no digit), so there is room for cuts
  // between the page and the last such name.
  struct Tail {
    std::string prefix;
    int from, width;
    std::string below;  // every cut lies under it
  } tails[] = {
      {"f", 98591, 5, "f99999\xff"},
      {"log-", 97000, 5, "log-99999\xff"},
  };
  for (const Tail& t : tails) {
    const std::vector<std::string> page = Numbered(t.prefix, t.from, 100, t.width);
    SCOPED_TRACE(page.back());
    const std::vector<std::string> tail = ScaleOf(page).GrowingCuts(page.front(), page.back(), 4, 8);
    ASSERT_GE(tail.size(), 2u);
    floor = page.back();
    for (const std::string& cut : tail) {
      EXPECT_LT(floor, cut);
      floor = cut;
    }
    EXPECT_LT(tail[1], t.below);
  }
  // Nothing to measure, or no room: no cuts.
  const NameScale any({"a", "b"});
  EXPECT_TRUE(any.GrowingCuts("b", "a", 4, 6).empty());
  EXPECT_TRUE(any.GrowingCuts("a", "a", 4, 6).empty());
  EXPECT_TRUE(any.GrowingCuts("a", "b", 4, 1).empty());
  // Bytes up to 0xff: every cut a name, in order.
  floor = "p\xff\xff";
  for (const std::string& cut : ScaleOf({"p\xfe", "p\xff\xff"}).GrowingCuts("p\xfe", "p\xff\xff", 4, 20)) {
    EXPECT_TRUE(NameLike(cut));
    EXPECT_LT(floor, cut);
    floor = cut;
  }
}

TEST(NameCuts, PagesLeftMeasuresAtThePagesDensity) {
  const NameScale decimal(Numbered("n", 0, 100, 4));
  EXPECT_NEAR(10.0, decimal.PagesLeft("n0000", "n0100", "n1100"), 1.5);
  EXPECT_NEAR(1.0, ScaleOf({"a", "b", "c"}).PagesLeft("a", "b", "c"), 0.01);
  EXPECT_EQ(0.0, decimal.PagesLeft("a", "c", "b"));
  EXPECT_TRUE(std::isinf(decimal.PagesLeft("a", "a", "b")));
}

// Names made of fields (a common prefix, a date, a counter) leave most of
// the span between two of them empty when read in every byte they use: a
// month of dates cut evenly that way puts nearly every name in one piece.
// Measured in the bytes seen at each place, each piece holds a fair share.
TEST(NameCuts, FieldedNamesAreCutWhereTheNamesLie) {
  std::mt19937 rng(3);
  std::vector<std::string> names;
  for (const vrixtest::NameShape& shape : vrixtest::kNameShapes) {
    if (std::string(shape.name) == "prefix, date, counter") names = shape.make(20000, rng);
  }
  ASSERT_EQ(names.size(), 20000u);
  NameBytes seen;
  // What a walk has seen when it cuts: a page here and there.
  for (std::size_t i = 0; i < names.size(); i += 1000) {
    for (std::size_t j = i; j < i + 100; ++j) seen.Add(names[j]);
  }
  ASSERT_TRUE(seen.Fielded());
  const std::vector<std::string> page(names.begin() + 2000, names.begin() + 2100);
  const std::string& after = page.back();
  // The rest of the page's month (February), up to a bound a cut made.
  const std::string month_end = "backup.eu-west-1.host0042.app.2019-03-01";
  ASSERT_EQ(after.rfind("backup.eu-west-1.host0042.app.2019-02-", 0), 0u) << after;
  const NameScale scale(page, &seen);
  const std::vector<std::string> cuts = scale.EvenCuts(after, month_end, 4);
  ASSERT_EQ(cuts.size(), 3u);
  std::vector<std::string> bounds = {after};
  bounds.insert(bounds.end(), cuts.begin(), cuts.end());
  bounds.push_back(month_end);
  const auto count_upto = [&](const std::string& bound) {
    return static_cast<std::size_t>(std::upper_bound(names.begin(), names.end(), bound) - names.begin());
  };
  const std::size_t in_month = count_upto(month_end) - count_upto(after);
  ASSERT_GT(in_month, 1000u);
  for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
    SCOPED_TRACE(bounds[k] + " .. " + bounds[k + 1]);
    EXPECT_GT(count_upto(bounds[k + 1]) - count_upto(bounds[k]), in_month / 8);
  }
  const std::string& before = names[12000];
  const std::size_t total = 12000 - 2100;
  // Near as many pages left as there are, a hundred names a page (a day's
  // counter uses about a third of the values its digits seen allow), where
  // every byte at every place reads a hundred times more.
  const double left = scale.PagesLeft(page.front(), page.back(), before);
  EXPECT_GT(left, total / 100.0 / 2);
  EXPECT_LT(left, total / 100.0 * 4);

  // Past a page of names from one day into the next (the second page, the
  // first a walk cuts on), cuts climb over the "-" between month and day
  // into the months after.
  const std::vector<std::string> first_days(names.begin() + 100, names.begin() + 200);
  ASSERT_EQ(first_days.back().rfind("backup.eu-west-1.host0042.app.2019-01-0", 0), 0u);
  ASSERT_NE(first_days.front().substr(0, 40), first_days.back().substr(0, 40));
  const std::vector<std::string> reach =
      NameScale(first_days).GrowingCuts(first_days.front(), first_days.back(), 4, 32);
  ASSERT_FALSE(reach.empty());
  EXPECT_GT(reach.back(), "backup.eu-west-1.host0042.app.2019-03");

  // Numbered names have no fields: measured in every byte, as before.
  NameBytes numbered;
  for (const std::string& n : Numbered("f", 0, 300, 5)) numbered.Add(n);
  EXPECT_FALSE(numbered.Fielded());
  NameBytes empty;
  EXPECT_FALSE(empty.Fielded());
}

// A directory tree served in pages in one of several orders; it holds no
// cycles or faults but the ones asked for.
struct OrderedTree {
  enum Order {
    kBytes,   // names in byte order, as the service lists them
    kSigned,  // names ordered as signed chars: 0x80..0xff before 0x00..0x7f
  };
  Order order = kBytes;
  std::size_t page_size = 3;
  // Names the service sorts as if they were other names.
  std::map<std::string, std::string> sort_as;
  std::map<std::string, std::vector<ListingEntry>> dirs;  // sorted by `order`
  std::mutex mu;
  std::atomic<int> requests{0};
  std::atomic<int> cut_requests{0};  // markers that name no entry
  int delay_ms = 0;                  // the service's time to answer
  bool refuse_cut_markers = false;   // a marker that names no entry fails
  // A marker that names no entry gets a page that starts with the name
  // before it, a name the sequential listing gave on an earlier page.
  bool repeat_before_cut_markers = false;
  std::atomic<int> in_flight{0};
  std::atomic<int> most_in_flight{0};

  const std::string& Key(const std::string& name) const {
    auto it = sort_as.find(name);
    return it == sort_as.end() ? name : it->second;
  }

  bool Less(const std::string& x, const std::string& y) const {
    const std::string& a = Key(x);
    const std::string& b = Key(y);
    if (order == kBytes) return a < b;
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return static_cast<signed char>(x) < static_cast<signed char>(y); });
  }

  void Sort() {
    for (auto& [path, entries] : dirs) {
      std::sort(entries.begin(), entries.end(),
                [this](const ListingEntry& a, const ListingEntry& b) { return Less(a.name, b.name); });
    }
  }

  static std::string Squeeze(const std::string& path) {
    std::string out;
    for (char c : path) {
      if (c == '/' && !out.empty() && out.back() == '/') continue;
      out += c;
    }
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
  }

  void Serve(const std::string& raw_path, const std::string& marker, ListingTry* out) {
    ++requests;
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    out->reply.clear();
    out->transfer = TransferStatus();
    out->reading = ListingReading();
    out->client_ok = true;
    out->reading.verdict = ReplyReader::kSuccess;
    const std::vector<ListingEntry>& entries = dirs[Squeeze(raw_path)];
    auto it = entries.begin();
    if (!marker.empty()) {
      it = std::upper_bound(entries.begin(), entries.end(), marker,
                            [this](const std::string& m, const ListingEntry& e) { return Less(m, e.name); });
      if (std::none_of(entries.begin(), entries.end(),
                       [&](const ListingEntry& e) { return e.name == marker; })) {
        ++cut_requests;
        if (repeat_before_cut_markers && it != entries.begin()) --it;
        if (refuse_cut_markers) {
          out->client_ok = false;
          out->reply = "no such marker\n";
          out->reading.verdict = ReplyReader::kFailure;
          out->reading.code = -1;
          out->reading.msg = "no such marker";
          return;
        }
      }
    }
    for (std::size_t n = 0; it != entries.end() && n < page_size; ++it, ++n) {
      out->reading.entries.push_back(*it);
    }
    const auto& got = out->reading.entries;
    out->reading.status = got.empty() ? ListingReading::kComplete : ListingReading::kEntries;
  }
};

// Serves the tree's pages, as List or in two halves on the walk's loop; a
// request counts as in flight from its start to its end. The transfer the
// loop runs for it reads nothing (file:///dev/null): the page comes from the
// tree when it ends.
class OrderedClient : public SplitListingClient {
 public:
  explicit OrderedClient(OrderedTree* tree) : tree_(tree), easy_(curl_easy_init()) {}
  ~OrderedClient() override { curl_easy_cleanup(easy_); }
  void List(const std::string& path, const std::string& marker, ListingTry* out) override {
    Begin();
    tree_->Serve(path, marker, out);
    --tree_->in_flight;
  }
  void* Start(const std::string& path, const std::string& marker, ListingTry*) override {
    path_ = path;
    marker_ = marker;
    curl_easy_setopt(easy_, CURLOPT_URL, "file:///dev/null");
    Begin();
    return easy_;
  }
  void Finish(bool started, int curl_result, ListingTry* out) override {
    --tree_->in_flight;
    tree_->Serve(path_, marker_, out);
    if (!started || curl_result != CURLE_OK) {
      out->client_ok = false;
      out->transfer.curl_code = started ? curl_result : CURLE_FAILED_INIT;
      out->reading = ListingReading();
    }
  }

 private:
  void Begin() {
    const int now = ++tree_->in_flight;
    int most = tree_->most_in_flight.load();
    while (now > most && !tree_->most_in_flight.compare_exchange_weak(most, now)) {
    }
  }

  OrderedTree* tree_;
  CURL* easy_;
  std::string path_;
  std::string marker_;
};

// Events as text a reader can compare: bytes outside printable ASCII as \xHH.
std::string Shown(const std::string& event) {
  std::string out;
  for (unsigned char c : event) {
    if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

// The same events, or where they first part.
void ExpectSameEvents(const std::vector<std::string>& want, const std::vector<std::string>& got) {
  const std::size_t n = std::min(want.size(), got.size());
  std::size_t i = 0;
  while (i < n && want[i] == got[i]) ++i;
  if (i == n && want.size() == got.size()) return;
  ADD_FAILURE() << "events part at " << i << " of " << want.size() << " vs " << got.size() << ": ["
                << (i < want.size() ? Shown(want[i]) : "") << "] vs [" << (i < got.size() ? Shown(got[i]) : "")
                << "]";
}

struct Outcome {
  WalkResult result;
  std::vector<std::string> events;
  int requests;
  int cut_requests;
};

Outcome WalkWithJobs(OrderedTree& tree, int jobs, WalkCheckpoint* checkpoint = nullptr,
                     const WalkFrontier* resume = nullptr) {
  tree.requests = 0;
  tree.cut_requests = 0;
  OrderedClient client(&tree);
  RecordingVisitor visitor;
  WalkSettings settings;
  settings.jobs = jobs;
  ListingClientFactory factory = [&tree] { return std::make_unique<OrderedClient>(&tree); };
  WalkResult result = RunWalk(settings, client, factory, visitor, "/", checkpoint, resume);
  return {result, visitor.events, tree.requests.load(), tree.cut_requests.load()};
}

// A usable name of random bytes (0x01..0xff but "/"), 1 to 5 long.
std::string RandomName(std::mt19937& rng) {
  std::string name;
  const std::size_t n = 1 + rng() % 5;
  while (name.size() < n) {
    const char c = static_cast<char>(1 + rng() % 255);
    if (c != '/') name.push_back(c);
  }
  return name == "." || name == ".." ? name + "x" : name;
}

// Names of random bytes, some the beginnings of others.
std::vector<std::string> RandomNames(std::mt19937& rng, std::size_t count) {
  std::set<std::string> names;
  while (names.size() < count) {
    std::string name = RandomName(rng);
    names.insert(name);
    if (rng() % 4 == 0 && names.size() < count) names.insert(name + RandomName(rng));
  }
  return {names.begin(), names.end()};
}

// One big flat directory, or a mixed tree with one big directory among small
// ones and directories inside the big one.
void FillRandomTree(std::mt19937& rng, bool mixed, OrderedTree* tree) {
  const std::size_t big = 100 + rng() % 900;
  std::vector<std::string> names = RandomNames(rng, big);
  std::string big_dir = "/";
  if (mixed) {
    std::vector<std::string> top = RandomNames(rng, 6);
    for (std::size_t i = 0; i < top.size(); ++i) {
      const bool dir = i % 2 == 0;
      tree->dirs["/"].push_back(Listed(top[i], !dir));
      if (!dir) continue;
      const std::string path = "/" + top[i];
      for (const std::string& n : RandomNames(rng, rng() % 8)) tree->dirs[path].push_back(Listed(n, true));
    }
    big_dir = "/" + top[0];
  }
  for (const std::string& n : names) {
    const bool dir = mixed && rng() % 50 == 0;
    tree->dirs[big_dir].push_back(Listed(n, !dir));
    if (dir) {
      const std::string path = (big_dir == "/" ? "" : big_dir) + "/" + n;
      for (const std::string& f : RandomNames(rng, 1 + rng() % 5)) tree->dirs[path].push_back(Listed(f, true));
    }
  }
  // A directory holds each name once: the big directory's names may meet
  // the ones it was given first.
  for (auto& [path, entries] : tree->dirs) {
    std::set<std::string> seen;
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&seen](const ListingEntry& e) { return !seen.insert(e.name).second; }),
                  entries.end());
  }
}

// Walks `tree` at each of `jobs` and expects the result and the events of
// `reference`, the walk at one job; the number of walks that cut a directory.
int ExpectSequentialEventsAt(OrderedTree& tree, std::initializer_list<int> jobs,
                             const Outcome& reference) {
  int cut = 0;
  for (int n : jobs) {
    SCOPED_TRACE(n);
    const Outcome o = WalkWithJobs(tree, n);
    EXPECT_EQ(reference.result, o.result);
    ExpectSameEvents(reference.events, o.events);
    cut += o.cut_requests > 0;
  }
  return cut;
}

TEST(RangedListing, SameEventsAsSequentialOnRandomTrees) {
  int cut = 0;
  for (unsigned seed = 1; seed <= 24; ++seed) {
    std::mt19937 rng(seed);
    const bool mixed = seed % 2 == 0;
    SCOPED_TRACE("seed " + std::to_string(seed) + (mixed ? " mixed" : " flat"));
    OrderedTree tree;
    tree.page_size = 2 + rng() % 6;
    FillRandomTree(rng, mixed, &tree);
    tree.Sort();
    const Outcome reference = WalkWithJobs(tree, 1);
    ASSERT_EQ(WalkResult::kComplete, reference.result);
    EXPECT_EQ(0, reference.cut_requests);
    cut += ExpectSequentialEventsAt(tree, {2, 8, 64}, reference);
  }
  // The big directories were listed in ranges.
  EXPECT_GT(cut, 40);
}

// A big flat directory is listed by many jobs at once, for few requests
// more than paging it.
TEST(RangedListing, AFlatDirectoryIsListedByManyJobsAtOnce) {
  OrderedTree tree;
  tree.page_size = 10;
  tree.delay_ms = 2;
  for (int i = 0; i < 5000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%06d", i * 7);
    tree.dirs["/"].push_back(Listed(name, true));
  }
  tree.Sort();
  const Outcome one = WalkWithJobs(tree, 1);
  EXPECT_EQ(1, tree.most_in_flight.load());
  const Outcome sixteen = WalkWithJobs(tree, 16);
  ExpectSameEvents(one.events, sixteen.events);
  EXPECT_EQ(501, one.requests);
  // Cutting costs some requests more than paging, not many.
  EXPECT_LT(sixteen.requests, one.requests * 3 / 2);
  EXPECT_GT(sixteen.cut_requests, 16);
  EXPECT_GE(tree.most_in_flight.load(), 8);
  // Never more than `jobs` at once.
  EXPECT_LE(tree.most_in_flight.load(), 16);
}

// The directory whose page failed, from a walk's events.
std::string FailedDir(const std::vector<std::string>& events) {
  for (const std::string& e : events) {
    if (e.rfind("failed ", 0) == 0) return e.substr(7, e.find(' ', 7) - 7);
  }
  return "(none)";
}

// A service that lists in another order than byte order (signed bytes, or
// one name sorted elsewhere) fails the walk at every job count, in the same
// directory, and no walk gives a file twice on the way: the ranges, cut at
// points of byte order, are held to that order page by page.
TEST(RangedListing, ListingOutOfByteOrderFailsAtEveryJobCount) {
  struct Row {
    const char* what;
    OrderedTree::Order order;
    bool misplaced;
  } rows[] = {
      {"signed order", OrderedTree::kSigned, false},
      {"one name sorted elsewhere", OrderedTree::kBytes, true},
  };
  int cut = 0;
  for (const Row& row : rows) {
    for (unsigned seed = 1; seed <= 12; ++seed) {
      std::mt19937 rng(seed * 101);
      const bool mixed = seed % 2 == 0;
      SCOPED_TRACE(std::string(row.what) + " seed " + std::to_string(seed) + (mixed ? " mixed" : " flat"));
      OrderedTree tree;
      tree.order = row.order;
      tree.page_size = 2 + rng() % 6;
      FillRandomTree(rng, mixed, &tree);
      if (row.misplaced) {
        // A name of the big directory listed far from where its bytes put it.
        auto& big = std::max_element(tree.dirs.begin(), tree.dirs.end(), [](const auto& a, const auto& b) {
                      return a.second.size() < b.second.size();
                    })->second;
        std::sort(big.begin(), big.end(),
                  [](const ListingEntry& a, const ListingEntry& b) { return a.name < b.name; });
        const std::size_t from = rng() % big.size();
        const std::size_t to = rng() % big.size();
        tree.sort_as[big[from].name] = big[to].name + "\x01\x01\x01";
      }
      tree.Sort();
      const Outcome reference = WalkWithJobs(tree, 1);
      EXPECT_EQ(WalkResult::kFailed, reference.result);
      for (int jobs : {2, 8, 64}) {
        SCOPED_TRACE(jobs);
        const Outcome o = WalkWithJobs(tree, jobs);
        EXPECT_EQ(WalkResult::kFailed, o.result);
        EXPECT_EQ(FailedDir(reference.events), FailedDir(o.events));
        std::set<std::string> files;
        for (const std::string& e : o.events) {
          if (e.rfind("file ", 0) == 0) {
            EXPECT_TRUE(files.insert(e).second) << "given twice: " << Shown(e);
          }
        }
        cut += o.cut_requests > 0;
      }
    }
  }
  // The ranges were tried before the listing betrayed its order.
  EXPECT_GT(cut, 0);
}

// A service that will not list after a marker no entry holds leaves the
// walk to page as the sequential walk does, with its events.
TEST(RangedListing, MarkersTheServiceRefusesSendTheDirectoryBackToPaging) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    std::mt19937 rng(seed * 7);
    SCOPED_TRACE(seed);
    OrderedTree tree;
    tree.page_size = 3;
    tree.refuse_cut_markers = true;
    FillRandomTree(rng, seed % 2 == 0, &tree);
    tree.Sort();
    const Outcome reference = WalkWithJobs(tree, 1);
    ASSERT_EQ(WalkResult::kComplete, reference.result);
    EXPECT_EQ(2, ExpectSequentialEventsAt(tree, {2, 16}, reference)) << "both walks cut";
  }
}

// Every name shape, flat: the walk at 16 jobs gives the sequential walk's
// events (every name once, in order), lists with many requests in flight,
// and cuts the directory.
TEST(RangedListing, EveryNameShapeListsAtFullWidthWithTheSequentialEvents) {
  for (const vrixtest::NameShape& shape : vrixtest::kNameShapes) {
    SCOPED_TRACE(shape.name);
    std::mt19937 rng(11);
    OrderedTree tree;
    tree.page_size = 20;
    tree.delay_ms = 1;
    const std::vector<std::string> names = shape.make(4000, rng);
    for (const std::string& n : names) tree.dirs["/"].push_back(Listed(n, true));
    tree.Sort();
    const Outcome one = WalkWithJobs(tree, 1);
    ASSERT_EQ(WalkResult::kComplete, one.result);
    ASSERT_EQ(names.size(), one.events.size());
    tree.most_in_flight = 0;
    const Outcome sixteen = WalkWithJobs(tree, 16);
    EXPECT_EQ(WalkResult::kComplete, sixteen.result);
    ExpectSameEvents(one.events, sixteen.events);
    EXPECT_GT(sixteen.cut_requests, 16);
    EXPECT_GE(tree.most_in_flight.load(), 12);
  }
}

// A service that answers the ranges' own markers with a page reaching back
// before them: each such page is refused where it is accepted, so no name is
// given twice and the walk gives the sequential walk's events.
TEST(RangedListing, RangePagesBeforeTheirMarkerAreRefused) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    std::mt19937 rng(seed * 13);
    SCOPED_TRACE(seed);
    OrderedTree tree;
    tree.page_size = 3;
    FillRandomTree(rng, seed % 2 == 0, &tree);
    tree.Sort();
    const Outcome reference = WalkWithJobs(tree, 1);
    ASSERT_EQ(WalkResult::kComplete, reference.result);
    tree.repeat_before_cut_markers = true;
    EXPECT_GT(ExpectSequentialEventsAt(tree, {2, 16}, reference), 0) << "no walk cut";
  }
}

// Stops the walk at its n-th chance, keeping the frontier.
class StopAt : public WalkCheckpoint {
 public:
  explicit StopAt(int n) : n_(n) {}
  bool Due() override { return ++calls_ == n_; }
  bool Save(const WalkFrontier& frontier) override {
    saved = frontier;
    return false;
  }
  WalkFrontier saved;

 private:
  int n_;
  int calls_ = 0;
};

TEST(RangedListing, InterruptedRangedWalkResumesWithEverythingOnce) {
  std::mt19937 rng(7);
  OrderedTree tree;
  tree.page_size = 4;
  FillRandomTree(rng, true, &tree);
  tree.Sort();
  const Outcome reference = WalkWithJobs(tree, 1);
  ASSERT_EQ(WalkResult::kComplete, reference.result);
  const int n = reference.requests;
  for (int stop : {2, n / 5, n / 2, n - n / 5}) {
    for (int second_jobs : {1, 8}) {
      SCOPED_TRACE("stopped at " + std::to_string(stop) + ", then jobs " + std::to_string(second_jobs));
      StopAt checkpoint(stop);
      const Outcome first = WalkWithJobs(tree, 8, &checkpoint);
      ASSERT_EQ(WalkResult::kInterrupted, first.result);
      const Outcome second = WalkWithJobs(tree, second_jobs, nullptr, &checkpoint.saved);
      EXPECT_EQ(WalkResult::kComplete, second.result);
      std::vector<std::string> events = first.events;
      events.insert(events.end(), second.events.begin(), second.events.end());
      ExpectSameEvents(reference.events, events);
    }
  }
}

}  // namespace

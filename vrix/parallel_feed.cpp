// The parallel feed: pages fetched ahead of the walk on one loop of
// requests and handed to it in its own order.
#include "vrix/page_feeds.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <set>
#include <unordered_set>
#include <vector>

#include "vrix/name_cuts.h"
#include "vrixsdk/path_hash.h"
#include "listing_loop.h"

namespace vrixsdk {

// A directory whose listing proves long is cut into ranges of names listed at
// once: a range lists the names after its lower bound up to and including its
// upper bound, paged by marker like any listing, and stops at the first page
// that reaches past its upper bound; the names of that page past the bound
// open the next range, which lists them again. The walk gets the ranges'
// pages one range after the other, so it sees the names in the order the
// sequential listing gives them. This holds only while the listing comes in
// byte order of names: every page is checked, and so is every seam between
// two ranges; a directory whose listing betrays that order goes back to
// plain paging from where the walk stands, or from its first page when the
// walk was given pages the sequential listing would not have cut so.

namespace {

struct Dir;
struct Range;

// Where a page stands in its directory's listing order, kept by the page so
// it outlives the range it was fetched for.
struct RangeKey {
  uint32_t generation = 0;  // raised when a directory starts over, after everything before
  std::string lower;        // ranges of one generation sort by their lower bound
  bool sequential = false;  // the range pages the directory as the sequential walk does
};

// One listing page to fetch: the page after `marker` of `dir`.
struct Page {
  enum State { kPending, kRunning, kDone };
  Dir* dir = nullptr;
  Range* range = nullptr;  // unusable once the page is given to the walk
  std::shared_ptr<const RangeKey> key;
  uint64_t index = 0;  // page number within its range
  std::string marker;
  std::size_t skip = 0;  // entries a resumed walk has visited already
  State state = kPending;
  bool counted = false;    // counts as fetched ahead of the walk
  bool orphan = false;     // dropped by its directory while it was fetched
  bool hidden = false;     // fully used up by the feed: never given to the walk
  bool truncated = false;  // names past its range were cut off
  ListingPage result;
  std::vector<std::unique_ptr<Dir>> subdirs;  // per entry: its directory, null for a file
  std::unique_ptr<Page> next;                 // the following page of its range
};

// A stretch of a directory's listing: the names after `key->lower`, up to and
// including `upper` when bounded.
struct Range {
  std::shared_ptr<const RangeKey> key;
  std::string upper;
  bool bounded = false;
  bool after_seam = false;  // another range ends where this one begins
  enum End {
    kOpen,        // more pages may follow
    kAtUpper,     // a page reached its upper bound
    kListingEnd,  // the listing ended inside it
    kStopped,     // a page failed, or gave no way on
  };
  End end = kOpen;
  std::unique_ptr<Page> head;  // its earliest page not yet given to the walk
  std::vector<std::string> first_names;  // of its first page, as listed (after a seam)
  std::vector<std::string> overflow;     // names its last page held past `upper`
};

// A directory of the walk. Its name is the entry that lists it on its parent
// page; its path is rebuilt from its ancestors when one of its pages is
// fetched.
struct Dir {
  Page* parent_page = nullptr;  // null for the start directory
  std::size_t sub_index = 0;    // position among the parent page's entries
  // Its place in the parent page's subdirs: sub_index, but 0 below a page
  // a resumed walk stands on, which holds only the directory being walked.
  std::size_t slot = 0;
  std::size_t depth = 0;
  enum Mode {
    kChain,       // one range, paged by marker, not cut yet
    kRanges,      // cut into ranges
    kSequential,  // paged by marker and never cut: its listing is not in byte order
  };
  Mode mode = kChain;
  std::list<std::unique_ptr<Range>> ranges;  // in listing order; the walk takes from the first
  std::unique_ptr<Page> first;  // the page being walked (earlier ones are freed)
  std::unordered_set<std::string> markers;  // sent so far; a page naming one again ends the chain
  std::string path;          // set for the directories of a resumed frontier
  std::string start_marker;  // where its listing starts: "" but for a resumed frontier
  uint32_t generation = 0;
  std::size_t page_max = 0;  // the most names any page of it held
  NameBytes seen;            // the bytes of its names listed in ranges so far, place by place
  // What the walk was given of it: enough to page on from there, or to
  // check a listing started over against it.
  uint64_t shown = 0;
  uint64_t shown_hash = 0;
  std::string shown_last;
  bool shown_sequential = true;  // every page given as the sequential walk gets it
  // Starting over: names of the new listing still to match what was shown.
  uint64_t replay_left = 0;
  uint64_t replay_hash = 0;
  uint64_t replay_target = 0;
};

// A name and its type, folded into `hash`.
uint64_t HashEntry(uint64_t hash, const ListingEntry& e) {
  return PathHashStep(PathHash(e.name, hash), e.is_file() ? 0x101u : 0x102u);
}

std::string PathOf(const Dir* dir, const std::string& start, PathJoin join) {
  std::vector<const Dir*> chain;
  const Dir* d = dir;
  for (; d->parent_page != nullptr && d->path.empty(); d = d->parent_page->dir) chain.push_back(d);
  std::string path = d->path.empty() ? start : d->path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    AppendChild(join, &path, (*it)->parent_page->result.entries[(*it)->sub_index].name);
  }
  return path;
}

// Two pages of one directory in listing order.
bool ListedBefore(const Page* a, const Page* b) {
  const RangeKey& ka = *a->key;
  const RangeKey& kb = *b->key;
  if (ka.generation != kb.generation) return ka.generation < kb.generation;
  if (&ka != &kb && ka.lower != kb.lower) return ka.lower < kb.lower;
  return a->index < b->index;
}

// True when the sequential walk fetches page a before page b: a page comes
// after every page of the directories listed on it and before the next page
// of its own directory.
bool SequentialBefore(const Page* a, const Page* b) {
  if (a == b) return false;
  // Lift the deeper page to its ancestor page at the other's depth.
  bool b_lifted = false;
  std::size_t a_sub = 0;
  std::size_t b_sub = 0;
  while (a->dir->depth > b->dir->depth) {
    a_sub = a->dir->sub_index;
    a = a->dir->parent_page;
  }
  while (b->dir->depth > a->dir->depth) {
    b_sub = b->dir->sub_index;
    b = b->dir->parent_page;
    b_lifted = true;
  }
  // One was lifted onto the other: the page that lists a directory comes
  // before everything inside it.
  if (a == b) return b_lifted;
  while (a->dir != b->dir) {
    a_sub = a->dir->sub_index;
    a = a->dir->parent_page;
    b_sub = b->dir->sub_index;
    b = b->dir->parent_page;
  }
  if (a != b) return ListedBefore(a, b);
  return a_sub < b_sub;
}

struct PageOrder {
  bool operator()(const Page* a, const Page* b) const { return SequentialBefore(a, b); }
};

// Names strictly increasing in byte order, the first after `marker`.
bool InByteOrder(const std::vector<ListingEntry>& entries, const std::string& marker) {
  if (!marker.empty() && !entries.empty() && !(marker < entries.front().name)) return false;
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (!(entries[i - 1].name < entries[i].name)) return false;
  }
  return true;
}

// A page that failed because the walk's requests were cancelled.
bool Cancelled(const ListingPage& page) {
  return !page.failed_tries.empty() && page.failed_tries.back().status.kind() == StatusKind::kCancelled;
}

// Frees a tree of pages without recursion: it may be as deep as the bucket.
void FreeTree(std::unique_ptr<Page> root) {
  std::vector<std::unique_ptr<Page>> pages;
  pages.push_back(std::move(root));
  while (!pages.empty()) {
    std::unique_ptr<Page> page = std::move(pages.back());
    pages.pop_back();
    if (page == nullptr) continue;
    pages.push_back(std::move(page->next));
    for (auto& dir : page->subdirs) {
      if (dir == nullptr) continue;
      pages.push_back(std::move(dir->first));
      for (auto& range : dir->ranges) pages.push_back(std::move(range->head));
    }
  }
}

// Pages of a range worth listing at once before it is cut again, the most
// pieces one cut makes per job, and the most pieces one cut of a bounded
// range makes.
constexpr unsigned kRangePages = 4;
constexpr std::size_t kPiecesPerJob = 2;
constexpr std::size_t kMostPiecesPerCut = 4;

}  // namespace

struct ParallelFeed::State {
  ListingClientFactory make_client;
  const WalkSettings& settings;
  const std::string start;
  const PathJoin join;
  const std::size_t ahead_limit;
  const std::size_t max_pieces;

  Dir root;
  std::vector<Dir*> walk;  // the directories the walk is in, outermost first
  std::set<Page*, PageOrder> pending;
  std::size_t ahead = 0;  // pages running, or fetched and not yet taken by the walk
  Page* waiting_for = nullptr;
  std::size_t resumed_depth = 1;
  // Pages dropped while the loop fetched them; freed when they come.
  std::vector<std::unique_ptr<Page>> orphans;

  State(ListingClientFactory factory, const WalkSettings& s, const std::string& start_path, PathJoin j)
      : make_client(std::move(factory)),
        settings(s),
        start(start_path),
        join(j),
        ahead_limit(static_cast<std::size_t>(s.jobs) * 8),
        max_pieces(s.jobs > 1 ? static_cast<std::size_t>(s.jobs) * kPiecesPerJob : 1) {}

  std::unique_ptr<Page> NewPage(Dir* dir, Range* range, uint64_t index, std::string marker) {
    auto page = std::make_unique<Page>();
    page->dir = dir;
    page->range = range;
    page->key = range->key;
    page->index = index;
    page->marker = std::move(marker);
    pending.insert(page.get());
    return page;
  }

  // The one range of a directory paged from `marker`, after everything the
  // directory had before.
  Range* FirstRange(Dir* dir, const std::string& marker) {
    auto key = std::make_shared<RangeKey>();
    key->generation = dir->generation;
    key->lower = marker;
    key->sequential = true;
    auto range = std::make_unique<Range>();
    range->key = std::move(key);
    dir->ranges.push_back(std::move(range));
    return dir->ranges.back().get();
  }

  void Release(Page* page) {
    if (!page->counted) return;
    page->counted = false;
    --ahead;
  }

  // Drops pages never given to the walk, with everything below them.
  void Discard(std::unique_ptr<Page> root) {
    if (root == nullptr) return;
    std::vector<std::unique_ptr<Page>*> owners{&root};
    for (std::size_t i = 0; i < owners.size(); ++i) {
      Page* p = owners[i]->get();
      if (p == nullptr) continue;
      owners.push_back(&p->next);
      for (auto& dir : p->subdirs) {
        if (dir == nullptr) continue;
        owners.push_back(&dir->first);
        for (auto& range : dir->ranges) owners.push_back(&range->head);
      }
    }
    // The order of pending pages reads their ancestors: out of the set
    // before anything is freed.
    for (auto* owner : owners) {
      if (*owner != nullptr && (*owner)->state == Page::kPending) pending.erase(owner->get());
    }
    for (auto* owner : owners) {
      Page* p = owner->get();
      if (p == nullptr) continue;
      if (p->state == Page::kRunning) {
        p->orphan = true;
        orphans.push_back(std::move(*owner));
      } else {
        Release(p);
      }
    }
    FreeTree(std::move(root));
  }

  void DiscardRanges(Dir* dir) {
    for (auto& range : dir->ranges) Discard(std::move(range->head));
    dir->ranges.clear();
  }

  // The directory's listing betrayed the byte order its ranges rely on:
  // page it as the sequential walk does, on from the last page the walk was
  // given when every page so far was one of the sequential walk's, or else
  // from its start, passing over (and checking) what the walk was given.
  void StartOver(Dir* dir) {
    DiscardRanges(dir);
    dir->mode = Dir::kSequential;
    ++dir->generation;
    std::string marker = dir->start_marker;
    if (dir->shown > 0 && dir->shown_sequential) {
      marker = dir->shown_last;
    } else {
      dir->markers.clear();
      dir->replay_left = dir->shown;
      dir->replay_hash = 0;
      dir->replay_target = dir->shown_hash;
    }
    Range* range = FirstRange(dir, marker);
    range->head = NewPage(dir, range, 0, marker);
  }

  // A page that cannot be given as listed: the listing no longer holds what
  // the walk was given of it.
  static void Inconsistent(Page* page) {
    ListingPage& got = page->result;
    got.status = ListingPage::kFailed;
    got.entries.clear();
    got.bad_entry = ListingPage::kNoBadEntry;
    got.code = 0;
    got.msg = "the listing changed while it was listed";
    FailedTry failed;
    failed.status = Status::BadReply(got.msg);
    got.failed_tries.push_back(std::move(failed));
  }

  void AddSubdirs(Page* page) {
    const ListingPage& got = page->result;
    const std::size_t n = got.entries.size();
    // The walk asks the same filter before it enters a directory, so it
    // never enters one that has no Dir here.
    std::string parent;
    if (settings.dirs != nullptr) parent = PathOf(page->dir, start, join);
    for (std::size_t i = page->skip; i < n; ++i) {
      if (got.entries[i].is_file()) continue;
      if (settings.dirs != nullptr) {
        std::string path = parent;
        AppendChild(join, &path, got.entries[i].name);
        if (!settings.dirs->Enters(path)) continue;
      }
      if (page->subdirs.empty()) page->subdirs.resize(n);  // a page of files needs none
      auto dir = std::make_unique<Dir>();
      dir->parent_page = page;
      dir->sub_index = i;
      dir->slot = i;
      dir->depth = page->dir->depth + 1;
      Range* range = FirstRange(dir.get(), std::string());
      range->head = NewPage(dir.get(), range, 0, std::string());
      page->subdirs[i] = std::move(dir);
    }
  }

  // A page of a directory paged by marker alone, as the sequential walk
  // pages it; while starting over, the names the walk was given already are
  // passed over and checked.
  void ArriveSequential(Page* page) {
    ListingPage& got = page->result;
    const std::string last = got.status == ListingPage::kEntries ? got.entries.back().name : "";
    if (page->dir->replay_left > 0 && got.status != ListingPage::kFailed && !PassOverShown(page)) {
      Inconsistent(page);
    }
    if (got.status == ListingPage::kEntries && got.bad_entry == ListingPage::kNoBadEntry) {
      AddSubdirs(page);
      ChainOn(page, last);
    } else {
      page->range->end = got.status == ListingPage::kComplete ? Range::kListingEnd : Range::kStopped;
    }
  }

  // Passes over the names at the start of a page that the walk was given
  // before its directory started over. False when they are not those names.
  bool PassOverShown(Page* page) {
    Dir* dir = page->dir;
    ListingPage& got = page->result;
    if (got.status != ListingPage::kEntries) return false;  // the listing ends short of them
    const std::size_t take =
        static_cast<std::size_t>(std::min<uint64_t>(dir->replay_left, got.entries.size()));
    for (std::size_t i = 0; i < take; ++i) dir->replay_hash = HashEntry(dir->replay_hash, got.entries[i]);
    dir->replay_left -= take;
    if (dir->replay_left == 0 && dir->replay_hash != dir->replay_target) return false;
    if (got.bad_entry != ListingPage::kNoBadEntry) {
      if (got.bad_entry < take) return false;  // the walk was never given such a name
      got.bad_entry -= take;
    }
    got.entries.erase(got.entries.begin(), got.entries.begin() + static_cast<std::ptrdiff_t>(take));
    if (got.entries.empty()) {
      page->hidden = true;
      Release(page);
    }
    return true;
  }

  // The next page after `last`, under the same test the walk makes before
  // it moves on.
  void ChainOn(Page* page, const std::string& last) {
    Dir* dir = page->dir;
    if (!last.empty() && last != page->marker && dir->markers.count(last) == 0) {
      if (!page->marker.empty()) dir->markers.insert(page->marker);
      page->next = NewPage(dir, page->range, page->index + 1, last);
    } else {
      page->range->end = Range::kStopped;
    }
  }

  // A page of a directory that is, or may be, cut into ranges. A listing
  // out of byte order starts the directory over, which drops the page.
  void ArriveRanged(Page* page) {
    Dir* dir = page->dir;
    Range* range = page->range;
    ListingPage& got = page->result;
    if (got.status == ListingPage::kFailed && dir->mode == Dir::kRanges && !range->key->sequential &&
        !Cancelled(got)) {
      // A request the sequential walk never makes, after a marker of our
      // own, that the service would not answer: its walk decides instead.
      return StartOver(dir);
    }
    if (got.status != ListingPage::kEntries) {
      range->end = got.status == ListingPage::kComplete ? Range::kListingEnd : Range::kStopped;
      return;
    }
    if (!InByteOrder(got.entries, page->marker)) {
      if (dir->mode == Dir::kRanges) return StartOver(dir);
      dir->mode = Dir::kSequential;  // nothing cut yet: page on as listed
      return ArriveSequential(page);
    }
    const std::size_t listed = got.entries.size();
    const bool full = listed >= dir->page_max;
    if (max_pieces > 1) {
      for (const ListingEntry& e : got.entries) dir->seen.Add(e.name);
    }
    dir->page_max = std::max(dir->page_max, listed);
    if (range->after_seam && page->index == 0) {
      for (const ListingEntry& e : got.entries) range->first_names.push_back(e.name);
    }
    if (range->bounded) {
      auto past = std::upper_bound(got.entries.begin(), got.entries.end(), range->upper,
                                   [](const std::string& u, const ListingEntry& e) { return u < e.name; });
      if (past != got.entries.end()) {
        for (auto it = past; it != got.entries.end(); ++it) range->overflow.push_back(it->name);
        got.entries.erase(past, got.entries.end());
        page->truncated = true;
        range->end = Range::kAtUpper;
      }
      if (got.bad_entry != ListingPage::kNoBadEntry && got.bad_entry >= got.entries.size()) {
        got.bad_entry = ListingPage::kNoBadEntry;  // the next range's to judge
      }
    }
    if (got.bad_entry != ListingPage::kNoBadEntry) {
      // The sequential walk refuses the page that holds it, whatever came
      // before it on that page: only paging as it does gives the same.
      if (dir->mode == Dir::kRanges) return StartOver(dir);
      range->end = Range::kStopped;
      return;
    }
    if (got.entries.empty()) {
      page->hidden = true;  // every name belongs to the next range
      Release(page);
      return;
    }
    AddSubdirs(page);
    if (range->end == Range::kAtUpper) return;
    const std::string& last = got.entries.back().name;
    if (range->bounded && last == range->upper) {
      range->end = Range::kAtUpper;
      return;
    }
    if (dir->mode == Dir::kChain && !page->marker.empty()) dir->markers.insert(page->marker);
    page->next = NewPage(dir, range, page->index + 1, last);
    if (full) Cut(dir, range, page);
  }

  // Cuts what is left of a busy range into pieces listed at once. A
  // directory is cut once its second page comes as full as its first (a
  // short directory costs nothing more); a range without an upper bound is
  // cut at growing widths measured on its last page, a bounded one evenly,
  // into as many pieces as the page's density says it holds runs of
  // kRangePages pages, but at most kMostPiecesPerCut.
  void Cut(Dir* dir, Range* range, const Page* page) {
    if (max_pieces < 2 || (dir->mode == Dir::kChain && page->index == 0)) return;
    // A bounded range is cut into a few pieces at a time: a density measured
    // on one page may promise far more names than the range holds (names of
    // fixed fields, such as dates, leave most of the span between two names
    // empty), and each piece that holds more than a page is cut again when
    // its page comes, so a busy range still reaches full width in a few
    // rounds while a sparse one costs a few requests, not one per job.
    const std::size_t most = std::min(max_pieces, kMostPiecesPerCut);
    const std::string& first = page->result.entries.front().name;
    const std::string& last = page->result.entries.back().name;
    if (first == last) return;  // one name: no density to measure
    std::vector<std::string> sample;
    for (const ListingEntry& e : page->result.entries) sample.push_back(e.name);
    const NameScale scale(sample, &dir->seen);
    std::vector<std::string> cuts;
    if (!range->bounded) {
      cuts = scale.GrowingCuts(first, last, kRangePages, max_pieces);
    } else {
      const double left = scale.PagesLeft(first, last, range->upper) / kRangePages;
      const std::size_t pieces =
          left >= static_cast<double>(most) ? most : static_cast<std::size_t>(std::ceil(left));
      if (pieces < 2) return;
      cuts = scale.EvenCuts(last, range->upper, pieces);
    }
    if (cuts.empty()) return;
    dir->mode = Dir::kRanges;
    auto at = std::find_if(dir->ranges.begin(), dir->ranges.end(),
                           [range](const std::unique_ptr<Range>& r) { return r.get() == range; });
    ++at;
    for (std::size_t i = 0; i < cuts.size(); ++i) {
      auto key = std::make_shared<RangeKey>();
      key->generation = dir->generation;
      key->lower = cuts[i];
      auto piece = std::make_unique<Range>();
      piece->key = std::move(key);
      piece->after_seam = true;
      if (i + 1 < cuts.size()) {
        piece->upper = cuts[i + 1];
        piece->bounded = true;
      } else {
        piece->upper = range->upper;
        piece->bounded = range->bounded;
      }
      piece->head = NewPage(dir, piece.get(), 0, cuts[i]);
      dir->ranges.insert(at, std::move(piece));
    }
    range->upper = cuts.front();
    range->bounded = true;
  }

  void Arrive(Page* page) {
    page->state = Page::kDone;
    if (page->orphan) {
      Release(page);
      auto it = std::find_if(orphans.begin(), orphans.end(),
                             [page](const std::unique_ptr<Page>& p) { return p.get() == page; });
      if (it != orphans.end()) orphans.erase(it);
      return;
    }
    if (page->dir->mode == Dir::kSequential) {
      ArriveSequential(page);
    } else {
      ArriveRanged(page);
    }
  }

  // The names past one range's upper bound open the next range: the
  // first page of that range must list them again, in the same order.
  static bool SeamHolds(const Range& before, const Range& after) {
    const ListingPage& got = after.head->result;
    if (got.status == ListingPage::kFailed) return true;  // cancelled: the walk stops on it
    if (!before.overflow.empty() && after.first_names.empty()) return false;
    const std::size_t n = std::min(before.overflow.size(), after.first_names.size());
    return std::equal(before.overflow.begin(), before.overflow.begin() + static_cast<std::ptrdiff_t>(n),
                      after.first_names.begin());
  }

  void Show(Dir* dir, Range* range) {
    std::unique_ptr<Page> page = std::move(range->head);
    range->head = std::move(page->next);
    Release(page.get());
    for (const ListingEntry& e : page->result.entries) dir->shown_hash = HashEntry(dir->shown_hash, e);
    dir->shown += page->result.entries.size();
    if (!page->result.entries.empty()) dir->shown_last = page->result.entries.back().name;
    if (!range->key->sequential || page->truncated) dir->shown_sequential = false;
    dir->first = std::move(page);
  }

  // Gives the walk the directory's next page in listing order when it is
  // known; otherwise the page that decides it, to wait for.
  Page* NextForWalk(Dir* dir) {
    for (;;) {
      Range* range = dir->ranges.front().get();
      Page* page = range->head.get();
      if (page == nullptr) {
        if (range->end == Range::kAtUpper && dir->ranges.size() > 1) {
          const Range& after = **std::next(dir->ranges.begin());
          if (after.head->state != Page::kDone) return after.head.get();
          if (!SeamHolds(*range, after)) {
            StartOver(dir);
            continue;
          }
          dir->ranges.pop_front();
          continue;
        }
        // The walk moved on where the feed saw no page: page on from the
        // last name it was given.
        range->end = Range::kOpen;
        range->head = NewPage(dir, range, 0, dir->shown_last);
        return range->head.get();
      }
      if (page->state != Page::kDone) return page;
      if (page->hidden) {
        std::unique_ptr<Page> used = std::move(range->head);
        range->head = std::move(used->next);
        Release(used.get());
        continue;
      }
      if (page->result.status == ListingPage::kComplete && dir->ranges.size() > 1) {
        // The listing ended inside this range: the later ones must be empty.
        bool empty = true;
        for (auto it = std::next(dir->ranges.begin()); empty && it != dir->ranges.end(); ++it) {
          Page* head = (*it)->head.get();
          if (head->state != Page::kDone) return head;
          empty = head->result.status == ListingPage::kComplete;
        }
        if (!empty) {
          StartOver(dir);
          continue;
        }
        while (dir->ranges.size() > 1) {
          Discard(std::move(dir->ranges.back()->head));
          dir->ranges.pop_back();
        }
      }
      Show(dir, range);
      return nullptr;
    }
  }

  // A page the loop may start now: the earliest pending one, within the
  // read-ahead bound unless the walk waits for it.
  bool WorkAvailable() const {
    return !pending.empty() && (ahead < ahead_limit || *pending.begin() == waiting_for);
  }

  // Takes a pending page to fetch: it counts as fetched ahead from now.
  // Returns its path.
  std::string Take(Page* page) {
    pending.erase(page);
    page->state = Page::kRunning;
    page->counted = true;
    ++ahead;
    return PathOf(page->dir, start, join);
  }

  // The walk's thread alone runs every request, `jobs` at once.
  std::unique_ptr<ListingLoop> loop;

  // Starts the pages that may start now, on the loop's free slots.
  void StartOnLoop() {
    while (loop->HasFreeSlot() && WorkAvailable()) {
      Page* page = *pending.begin();
      const std::string path = Take(page);
      loop->Start(path, page->marker, page);
    }
  }

  // One turn of the loop: starts what may start, runs the requests (with
  // `block`, until something ends) and files the pages that came.
  void Pump(bool block) {
    StartOnLoop();
    if (block && !loop->Busy() && waiting_for != nullptr && waiting_for->state == Page::kPending) {
      // Nothing else would end the wait: the page the walk needs goes now.
      const std::string path = Take(waiting_for);
      loop->Start(path, waiting_for->marker, waiting_for);
    }
    if (!loop->Busy()) return;
    loop->Run(block, [this](void* tag, ListingPage& got) {
      Page* page = static_cast<Page*>(tag);
      page->result = std::move(got);
      Arrive(page);
    });
    StartOnLoop();
  }
};

ParallelFeed::ParallelFeed(ListingClientFactory make_client, const WalkSettings& settings,
                           const std::string& start, PathJoin join, const WalkFrontier* resume)
    : state_(std::make_unique<State>(std::move(make_client), settings, start, join)) {
  State& s = *state_;
  if (resume == nullptr || resume->frames.empty()) {
    Range* range = s.FirstRange(&s.root, std::string());
    range->head = s.NewPage(&s.root, range, 0, std::string());
    s.walk.push_back(&s.root);
  } else {
    // Every directory but the last stands on a page already walked up to
    // the directory below it; the page is fetched again after that one (its
    // next page, in the walk's order), and the last directory's page now.
    Dir* dir = &s.root;
    const std::size_t last = resume->frames.size() - 1;
    for (std::size_t i = 0;; ++i) {
      const WalkFrontier::Frame& frame = resume->frames[i];
      dir->path = frame.path;
      dir->start_marker = frame.marker;
      dir->markers.insert(frame.earlier_markers.begin(), frame.earlier_markers.end());
      s.walk.push_back(dir);
      Range* range = s.FirstRange(dir, frame.marker);
      if (i == last) {
        range->head = s.NewPage(dir, range, 0, frame.marker);
        range->head->skip = frame.done;
        break;
      }
      auto walked = std::make_unique<Page>();
      walked->dir = dir;
      walked->key = range->key;
      walked->marker = frame.marker;
      walked->state = Page::kDone;
      range->head = s.NewPage(dir, range, 1, frame.marker);
      range->head->skip = frame.done + 1;
      // Sized by what is there, never by the index a frontier claims.
      walked->subdirs.resize(1);
      auto child = std::make_unique<Dir>();
      child->parent_page = walked.get();
      child->sub_index = frame.done;
      child->depth = dir->depth + 1;
      Dir* below = child.get();
      walked->subdirs[0] = std::move(child);
      dir->first = std::move(walked);
      dir = below;
    }
    s.resumed_depth = resume->frames.size();
  }
  // Clients are made here, one for each of the `jobs` requests in flight.
  FetchContext context(settings);
  std::vector<std::unique_ptr<ListingClient>> clients;
  for (int i = 0; i < std::max(1, settings.jobs); ++i) clients.push_back(s.make_client());
  s.loop = std::make_unique<ListingLoop>(std::move(clients), context.policy, settings.client);
}

ParallelFeed::~ParallelFeed() {
  State& s = *state_;
  // The loop finishes what is in flight while the pages it names live.
  s.loop.reset();
  FreeTree(std::move(s.root.first));
  for (auto& range : s.root.ranges) FreeTree(std::move(range->head));
}

const ListingPage& ParallelFeed::CurrentPage(const std::string&, const std::string&) {
  State& s = *state_;
  Dir* dir = s.walk.back();
  while (dir->first == nullptr) {
    Page* need = s.NextForWalk(dir);
    if (need == nullptr) break;
    s.waiting_for = need;
    s.Pump(true);
  }
  s.waiting_for = nullptr;
  // Pages the walk took, or dropped on Advance and Leave, free read-ahead
  // room; the loop also files what came while the walk was busy.
  s.Pump(false);
  return dir->first->result;
}

void ParallelFeed::Enter(std::size_t index) {
  State& s = *state_;
  s.walk.push_back(s.walk.back()->first->subdirs[index].get());
}

void ParallelFeed::Leave(bool walked) {
  State& s = *state_;
  Dir* dir = s.walk.back();
  s.walk.pop_back();
  // What it had fetched ahead is of no use any more; nothing is left
  // pending or running below it.
  s.DiscardRanges(dir);
  if (walked && !s.walk.empty()) s.walk.back()->first->subdirs[dir->slot].reset();
}

bool ParallelFeed::Resume(std::size_t depth) { return depth == state_->resumed_depth; }

void ParallelFeed::Advance() {
  State& s = *state_;
  // Every directory listed on the page just walked was left: it is freed.
  FreeTree(std::move(s.walk.back()->first));
}

}  // namespace vrixsdk

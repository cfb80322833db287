#include "vrixsdk/page_feeds.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>
#include <vector>

namespace vrixsdk {

// ---- sequential --------------------------------------------------------------

struct SequentialFeed::State {
  ListingClient& client;
  FetchContext context;
  std::deque<ListingPage> pages;  // one per directory being walked; never moved
};

SequentialFeed::SequentialFeed(ListingClient& client, const WalkSettings& settings)
    : state_(new State{client, FetchContext(settings), std::deque<ListingPage>(1)}) {}

SequentialFeed::~SequentialFeed() = default;

const ListingPage& SequentialFeed::CurrentPage(const std::string& path, const std::string& marker) {
  FetchPage(state_->client, state_->context, path, marker, &state_->pages.back());
  return state_->pages.back();
}

void SequentialFeed::Enter(std::size_t) { state_->pages.emplace_back(); }
void SequentialFeed::Leave(bool) { state_->pages.pop_back(); }
void SequentialFeed::Advance() {}
bool SequentialFeed::Resume(std::size_t depth) {
  state_->pages.resize(depth);
  return true;
}

// ---- parallel ------------------------------------------------------------------

namespace {

struct Dir;

// One listing page to fetch: the page after `marker` of `dir`.
struct Page {
  enum State { kPending, kRunning, kDone };
  Dir* dir = nullptr;
  uint64_t index = 0;  // page number within the directory
  std::string marker;
  std::size_t skip = 0;  // entries a resumed walk has visited already
  State state = kPending;
  ListingPage result;
  std::vector<std::unique_ptr<Dir>> subdirs;  // per entry: its directory, null for a file
  std::unique_ptr<Page> next;                 // the following page, when the listing goes on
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
  std::unique_ptr<Page> first;  // the page being walked (earlier ones are freed)
  std::unordered_set<std::string> markers;  // sent so far; a page naming one again ends the chain
  std::string path;  // set for the directories of a resumed frontier
};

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
  if (a != b) return a->index < b->index;
  return a_sub < b_sub;
}

struct PageOrder {
  bool operator()(const Page* a, const Page* b) const { return SequentialBefore(a, b); }
};

}  // namespace

struct ParallelFeed::State {
  ListingClientFactory make_client;
  const WalkSettings& settings;
  const std::string start;
  const PathJoin join;
  const std::size_t ahead_limit;

  std::mutex mu;
  std::condition_variable cv;
  Dir root;
  std::vector<Dir*> walk;  // the directories the walk is in, outermost first
  std::set<Page*, PageOrder> pending;
  std::size_t ahead = 0;  // pages running, or fetched and not yet taken by the walk
  Page* waiting_for = nullptr;
  bool stop = false;
  std::size_t resumed_depth = 1;
  std::vector<std::thread> workers;

  State(ListingClientFactory factory, const WalkSettings& s, const std::string& start_path, PathJoin j)
      : make_client(std::move(factory)),
        settings(s),
        start(start_path),
        join(j),
        ahead_limit(static_cast<std::size_t>(s.jobs) * 8) {}

  std::unique_ptr<Page> NewPage(Dir* dir, uint64_t index, std::string marker) {
    auto page = std::make_unique<Page>();
    page->dir = dir;
    page->index = index;
    page->marker = std::move(marker);
    pending.insert(page.get());
    return page;
  }

  void Work(std::unique_ptr<ListingClient> client) {
    FetchContext context(settings);
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      cv.wait(lock, [this] {
        return stop || (!pending.empty() && (ahead < ahead_limit || *pending.begin() == waiting_for));
      });
      if (stop) return;
      Page* page = *pending.begin();
      pending.erase(pending.begin());
      page->state = Page::kRunning;
      ++ahead;
      const std::string path = PathOf(page->dir, start, join);
      const std::string marker = page->marker;
      lock.unlock();

      ListingPage result;
      FetchPage(*client, context, path, marker, &result);

      lock.lock();
      page->result = std::move(result);
      const ListingPage& got = page->result;
      // A refused page leads nowhere: its walk ends there.
      if (got.status == ListingPage::kEntries && got.bad_entry == ListingPage::kNoBadEntry) {
        const std::size_t n = got.entries.size();
        page->subdirs.resize(n);
        for (std::size_t i = page->skip; i < n; ++i) {
          if (got.entries[i].is_file) continue;
          auto dir = std::make_unique<Dir>();
          dir->parent_page = page;
          dir->sub_index = i;
          dir->slot = i;
          dir->depth = page->dir->depth + 1;
          dir->first = NewPage(dir.get(), 0, std::string());
          page->subdirs[i] = std::move(dir);
        }
        // The same test the walk makes before it moves on.
        const std::string& last = got.entries.back().name;
        Dir* dir = page->dir;
        if (!last.empty() && last != page->marker && dir->markers.count(last) == 0) {
          if (!page->marker.empty()) dir->markers.insert(page->marker);
          page->next = NewPage(dir, page->index + 1, last);
        }
      }
      page->state = Page::kDone;
      cv.notify_all();
    }
  }
};

ParallelFeed::ParallelFeed(ListingClientFactory make_client, const WalkSettings& settings,
                           const std::string& start, PathJoin join, const WalkFrontier* resume)
    : state_(std::make_unique<State>(std::move(make_client), settings, start, join)) {
  State& s = *state_;
  if (resume == nullptr || resume->frames.empty()) {
    s.root.first = s.NewPage(&s.root, 0, std::string());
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
      dir->markers.insert(frame.earlier_markers.begin(), frame.earlier_markers.end());
      s.walk.push_back(dir);
      if (i == last) {
        dir->first = s.NewPage(dir, 0, frame.marker);
        dir->first->skip = frame.done;
        break;
      }
      auto walked = std::make_unique<Page>();
      walked->dir = dir;
      walked->marker = frame.marker;
      walked->state = Page::kDone;
      walked->next = s.NewPage(dir, 1, frame.marker);
      walked->next->skip = frame.done + 1;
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
  // Clients are made here, on the calling thread.
  for (int i = 0; i < settings.jobs; ++i) {
    s.workers.emplace_back([&s, client = s.make_client()]() mutable { s.Work(std::move(client)); });
  }
}

// Takes the tree apart without recursion: a failed walk may leave a chain of
// directories as deep as the bucket.
ParallelFeed::~ParallelFeed() {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.stop = true;
  }
  s.cv.notify_all();
  for (auto& w : s.workers) w.join();
  std::vector<std::unique_ptr<Page>> pages;
  pages.push_back(std::move(s.root.first));
  while (!pages.empty()) {
    std::unique_ptr<Page> page = std::move(pages.back());
    pages.pop_back();
    if (page == nullptr) continue;
    pages.push_back(std::move(page->next));
    for (auto& dir : page->subdirs) {
      if (dir != nullptr) pages.push_back(std::move(dir->first));
    }
  }
}

const ListingPage& ParallelFeed::CurrentPage(const std::string&, const std::string&) {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mu);
  Page* page = s.walk.back()->first.get();
  s.waiting_for = page;
  s.cv.notify_all();
  s.cv.wait(lock, [page] { return page->state == Page::kDone; });
  s.waiting_for = nullptr;
  --s.ahead;
  s.cv.notify_all();
  return page->result;
}

void ParallelFeed::Enter(std::size_t index) {
  State& s = *state_;
  std::lock_guard<std::mutex> lock(s.mu);
  s.walk.push_back(s.walk.back()->first->subdirs[index].get());
}

void ParallelFeed::Leave(bool walked) {
  State& s = *state_;
  std::lock_guard<std::mutex> lock(s.mu);
  Dir* dir = s.walk.back();
  s.walk.pop_back();
  // A directory walked to its end has nothing pending below it any more.
  // After a failure, workers may still hold pages below it: it stays.
  if (walked && !s.walk.empty()) s.walk.back()->first->subdirs[dir->slot].reset();
}

bool ParallelFeed::Resume(std::size_t depth) { return depth == state_->resumed_depth; }

void ParallelFeed::Advance() {
  State& s = *state_;
  std::lock_guard<std::mutex> lock(s.mu);
  Dir* dir = s.walk.back();
  // The walk moves on under the same test the worker made the next page
  // under, so it is there; the page just walked is freed.
  std::unique_ptr<Page> next = std::move(dir->first->next);
  dir->first = std::move(next);
}

// ---- the start directory only ----------------------------------------------------

TopLevelFeed::TopLevelFeed(ListingClient& client, const WalkSettings& settings)
    : inner_(client, settings) {
  empty_.status = ListingPage::kComplete;
}

const ListingPage& TopLevelFeed::CurrentPage(const std::string& path, const std::string& marker) {
  return depth_ > 0 ? empty_ : inner_.CurrentPage(path, marker);
}

void TopLevelFeed::Enter(std::size_t index) {
  if (depth_++ == 0) inner_.Enter(index);
}

void TopLevelFeed::Leave(bool walked) {
  if (depth_ == 0 || --depth_ == 0) inner_.Leave(walked);
}

void TopLevelFeed::Advance() {
  if (depth_ == 0) inner_.Advance();
}

WalkResult RunWalk(const WalkSettings& settings, ListingClient& client,
                   const ListingClientFactory& make_client, WalkVisitor& visitor,
                   const std::string& start, WalkCheckpoint* checkpoint,
                   const WalkFrontier* resume) {
  if (settings.jobs <= 1 || !make_client) {
    SequentialFeed feed(client, settings);
    return Walk(feed, visitor, start, settings.keep_going, checkpoint, resume);
  }
  ParallelFeed feed(make_client, settings, start, visitor.Join(), resume);
  return Walk(feed, visitor, start, settings.keep_going, checkpoint, resume);
}

}  // namespace vrixsdk

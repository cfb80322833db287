#include "parallel_walk.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <json/json.h>

#include "vrixsdk/VRIX.h"
#include "count_walk.h"
#include "listing_page.h"
#include "vrix_tool.h"

namespace {

struct Dir;

// One listing page to fetch: the page after `marker` of `dir`.
struct Page {
  enum State { kPending, kRunning, kDone };
  Dir* dir = nullptr;
  uint64_t index = 0;  // page number within the directory
  std::string marker;
  State state = kPending;
  ListingPage result;
  std::string out;                            // what the fetch prints
  std::vector<std::unique_ptr<Dir>> subdirs;  // one per directory entry, in order
  std::unique_ptr<Page> next;                 // the following page, when the listing goes on
};

// A directory of the walk. Its name is the entry that lists it on its parent
// page; its path is rebuilt from its ancestors when one of its pages is
// fetched.
struct Dir {
  Page* parent_page = nullptr;  // null for the start directory
  std::size_t sub_index = 0;    // position among the parent page's entries
  std::size_t depth = 0;
  std::unique_ptr<Page> first;  // the page being walked (earlier ones are freed)
};

std::string PathOf(const Dir* dir, const std::string& root_path) {
  std::vector<const Dir*> chain;
  for (const Dir* d = dir; d->parent_page != nullptr; d = d->parent_page->dir) chain.push_back(d);
  std::string path = root_path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    path += (*it)->parent_page->result.entries[(*it)->sub_index].name;
    path += '/';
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

// Fetches pages ahead of the walk on `jobs` worker threads, each with a
// client of its own: always the earliest pending page in the walk's order,
// and no more than a bounded number ahead of the page the walk waits for.
class ParallelFeed : public PageFeed {
 public:
  ParallelFeed(const std::string& bucketid, const std::string& src_path, int jobs)
      : bucketid_(bucketid), root_path_(src_path), ahead_limit_(static_cast<std::size_t>(jobs) * 8) {
    root_.first = NewPage(&root_, 0, std::string());
    walk_.push_back(&root_);
    for (int i = 0; i < jobs; ++i) workers_.emplace_back([this] { Work(); });
  }

  // Stops the workers (a request in flight is finished first) and takes the
  // tree apart without recursion: a failed walk may leave a chain of
  // directories as deep as the bucket.
  ~ParallelFeed() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& w : workers_) w.join();
    std::vector<std::unique_ptr<Page>> pages;
    pages.push_back(std::move(root_.first));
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

  const ListingPage& CurrentPage(const std::string&, const std::string&, std::string* out) override {
    std::unique_lock<std::mutex> lock(mu_);
    Page* page = walk_.back()->first.get();
    waiting_for_ = page;
    cv_.notify_all();
    cv_.wait(lock, [page] { return page->state == Page::kDone; });
    waiting_for_ = nullptr;
    --ahead_;
    cv_.notify_all();
    out->append(page->out);
    return page->result;
  }

  void Enter(std::size_t index) override {
    std::lock_guard<std::mutex> lock(mu_);
    walk_.push_back(walk_.back()->first->subdirs[index].get());
  }

  void Leave(bool walked) override {
    std::lock_guard<std::mutex> lock(mu_);
    Dir* dir = walk_.back();
    walk_.pop_back();
    // A directory walked to its end has nothing pending below it any more.
    // After a failure, workers may still hold pages below it: it stays.
    if (walked && !walk_.empty()) walk_.back()->first->subdirs[dir->sub_index].reset();
  }

  void Advance() override {
    std::lock_guard<std::mutex> lock(mu_);
    Dir* dir = walk_.back();
    // The walk moves on under the same test the worker made the next page
    // under, so it is there; the page just walked is freed.
    std::unique_ptr<Page> next = std::move(dir->first->next);
    dir->first = std::move(next);
  }

 private:
  std::unique_ptr<Page> NewPage(Dir* dir, uint64_t index, std::string marker) {
    auto page = std::make_unique<Page>();
    page->dir = dir;
    page->index = index;
    page->marker = std::move(marker);
    pending_.insert(page.get());
    return page;
  }

  void Work() {
    vrixsdk::VRIX client(g_accessId, g_accessKey, g_secretId);
    Json::Reader reader;
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] {
        return stop_ || (!pending_.empty() &&
                         (ahead_ < ahead_limit_ || *pending_.begin() == waiting_for_));
      });
      if (stop_) return;
      Page* page = *pending_.begin();
      pending_.erase(pending_.begin());
      page->state = Page::kRunning;
      ++ahead_;
      const std::string path = PathOf(page->dir, root_path_);
      lock.unlock();

      ListingPage result;
      std::string out;
      FetchListingPage(&client, reader, bucketid_, path, page->marker,
                       /*keep_files=*/false, &result, &out);

      lock.lock();
      page->result = std::move(result);
      page->out = std::move(out);
      if (page->result.status == ListingPage::kEntries) {
        const std::size_t n = page->result.entries.size();
        page->subdirs.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
          auto dir = std::make_unique<Dir>();
          dir->parent_page = page;
          dir->sub_index = i;
          dir->depth = page->dir->depth + 1;
          dir->first = NewPage(dir.get(), 0, std::string());
          page->subdirs.push_back(std::move(dir));
        }
        const std::string& last = page->result.last_name;
        if (!last.empty() && last != page->marker) {
          page->next = NewPage(page->dir, page->index + 1, last);
        }
      }
      page->state = Page::kDone;
      cv_.notify_all();
    }
  }

  const std::string bucketid_;
  const std::string root_path_;
  const std::size_t ahead_limit_;

  std::mutex mu_;
  std::condition_variable cv_;
  Dir root_;
  std::vector<Dir*> walk_;  // the directories the walk is in, outermost first
  std::set<Page*, PageOrder> pending_;
  std::size_t ahead_ = 0;  // pages running, or fetched and not yet taken by the walk
  Page* waiting_for_ = nullptr;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace

bool ParseJobs(const char* text, int* jobs, std::string* error) {
  if (text == nullptr) {
    *jobs = 1;
    return true;
  }
  const std::string value = text;
  bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
  long long n = digits ? std::strtoll(value.c_str(), nullptr, 10) : 0;  // saturates
  if (n < 1 || n > 256) {
    *error = "VRIX_JOBS must be a whole number from 1 to 256, not [" + value + "]";
    return false;
  }
  *jobs = static_cast<int>(n);
  return true;
}

bool getFilesNumParallel(const std::string& bucketid, const std::string& src_path, int jobs) {
  ParallelFeed feed(bucketid, src_path, jobs);
  return CountFiles(feed, src_path);
}

#pragma GCC diagnostic pop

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

#include "VRIX.h"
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
  std::string out;                            // what the sequential walk prints for the fetch
  std::vector<std::unique_ptr<Dir>> subdirs;  // one per directory entry, in order
  std::unique_ptr<Page> next;                 // the following page, when the listing goes on
};

// A directory of the walk. It keeps its name only; its path is rebuilt from
// its ancestors when one of its pages is fetched.
struct Dir {
  Page* parent_page = nullptr;  // null for the start directory
  std::size_t sub_index = 0;    // position among the parent page's subdirectories
  std::size_t depth = 0;
  std::string name;             // path of the start directory, else entry name
  std::unique_ptr<Page> first;  // the page being walked (earlier ones are freed)
};

std::string PathOf(const Dir* dir) {
  std::vector<const Dir*> chain;
  for (const Dir* d = dir; d != nullptr; d = d->parent_page ? d->parent_page->dir : nullptr) {
    chain.push_back(d);
  }
  std::string path = chain.back()->name;
  for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) {
    path += (*it)->name;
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

class ParallelCount {
 public:
  ParallelCount(const std::string& bucketid, int jobs)
      : bucketid_(bucketid), jobs_(jobs), ahead_limit_(static_cast<std::size_t>(jobs) * 8) {}

  // Takes the tree apart without recursion: a failed walk may leave a chain
  // of directories as deep as the bucket.
  ~ParallelCount() {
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

  bool Run(const std::string& src_path) {
    root_.name = src_path;
    root_.first = NewPage(&root_, 0, std::string());
    std::vector<std::thread> workers;
    for (int i = 0; i < jobs_; ++i) workers.emplace_back([this] { Work(); });
    bool result = Emit();
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& w : workers) w.join();
    return result;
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

  // A worker: fetch the earliest pending page, as long as the pages fetched
  // but not yet printed stay under the limit; the page the output waits for
  // is always let through.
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
      const std::string path = PathOf(page->dir);
      lock.unlock();

      ListingPage result;
      std::string out;
      FetchListingPage(&client, reader, bucketid_, path, page->marker,
                       /*keep_files=*/false, &result, &out);

      lock.lock();
      page->result = std::move(result);
      page->out = std::move(out);
      if (page->result.status == ListingPage::kEntries) {
        const auto& entries = page->result.entries;
        page->subdirs.reserve(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
          auto dir = std::make_unique<Dir>();
          dir->parent_page = page;
          dir->sub_index = i;
          dir->depth = page->dir->depth + 1;
          dir->name = entries[i].name;
          dir->first = NewPage(dir.get(), 0, std::string());
          page->subdirs.push_back(std::move(dir));
        }
        std::vector<ListingEntry>().swap(page->result.entries);  // the names live on in subdirs
        const std::string& last = page->result.last_name;
        if (!last.empty() && last != page->marker) {
          page->next = NewPage(page->dir, page->index + 1, last);
        }
      }
      page->state = Page::kDone;
      cv_.notify_all();
    }
  }

  // Waits until `page` is fetched and takes it out of the pages run ahead.
  void AwaitPage(std::unique_lock<std::mutex>& lock, Page* page) {
    waiting_for_ = page;
    cv_.notify_all();
    cv_.wait(lock, [page] { return page->state == Page::kDone; });
    waiting_for_ = nullptr;
    --ahead_;
    cv_.notify_all();
  }

  // Prints the walk in the sequential order, exactly as getFilesNum does.
  bool Emit() {
    struct Frame {
      Dir* dir;
      std::size_t next = 0;
      bool has_page = false;
    };
    std::unique_lock<std::mutex> lock(mu_);
    std::vector<Frame> stack{Frame{&root_}};
    std::string path = root_.name;
    for (;;) {
      Frame& top = stack.back();
      Page* page = top.dir->first.get();
      bool finished = false;
      bool result = true;
      if (!top.has_page) {
        AwaitPage(lock, page);
        fwrite(page->out.data(), 1, page->out.size(), stdout);
        if (page->result.status == ListingPage::kEntries) {
          g_real_total += static_cast<int64_t>(page->result.files);
          top.has_page = true;
          top.next = 0;
        } else {
          finished = true;
          result = page->result.status == ListingPage::kComplete;
        }
      }
      if (!finished) {
        if (top.next < page->subdirs.size()) {
          Dir* child = page->subdirs[top.next].get();
          path += child->name;
          path += '/';
          stack.push_back(Frame{child});
          continue;
        }
        if (page->next == nullptr) {  // the listing does not advance
          const std::string line = NoAdvanceLine(path, page->marker);
          fwrite(line.data(), 1, line.size(), stdout);
          finished = true;
          result = false;
        } else {
          std::unique_ptr<Page> next = std::move(page->next);
          top.dir->first = std::move(next);  // frees the page just walked
          top.has_page = false;
          continue;
        }
      }
      for (;;) {
        stack.pop_back();
        if (stack.empty()) return result;
        printf(result ? "download dir[%s] success\n" : "download dir[%s] fail\n", path.c_str());
        Frame& parent = stack.back();
        path.resize(path.size() - parent.dir->first->subdirs[parent.next]->name.size() - 1);
        if (result) {
          parent.dir->first->subdirs[parent.next].reset();  // its walk is over
          ++parent.next;
          break;
        }
      }
    }
  }

  const std::string bucketid_;
  const int jobs_;
  const std::size_t ahead_limit_;

  std::mutex mu_;
  std::condition_variable cv_;
  Dir root_;
  std::set<Page*, PageOrder> pending_;
  std::size_t ahead_ = 0;  // pages running or fetched but not yet printed
  Page* waiting_for_ = nullptr;
  bool stop_ = false;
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
  ParallelCount walk(bucketid, jobs);
  return walk.Run(src_path);
}

#pragma GCC diagnostic pop

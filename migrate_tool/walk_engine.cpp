#include "walk_engine.h"

#include <unordered_set>
#include <vector>

void AppendChild(PathJoin join, std::string* path, std::string_view name) {
  if (join == PathJoin::kLeadingSlash) {
    path->push_back('/');
    path->append(name);
  } else {
    path->append(name);
    path->push_back('/');
  }
}

namespace {

// One directory being walked: its page in hand and the next entry on it.
// Its path is the first `path_length` bytes of the walk's current path, so
// a deep tree costs one path, not one per level.
struct DirFrame {
  std::size_t path_length = 0;
  std::string marker;
  std::unordered_set<std::string> earlier_markers;  // sent before `marker`
  const ListingPage* page = nullptr;
  std::size_t next = 0;
};

}  // namespace

WalkResult Walk(PageFeed& feed, WalkVisitor& visitor, const std::string& start, bool keep_going) {
  const PathJoin join = visitor.Join();
  std::string path = start;  // the path of the top frame
  std::vector<DirFrame> stack(1);
  stack.back().path_length = path.size();
  bool skipped = false;  // keep-going skipped a directory

  for (;;) {
    DirFrame& top = stack.back();
    bool finished = false;  // the top directory ended, with `result`
    bool result = true;
    if (top.page == nullptr) {
      const ListingPage& page = feed.CurrentPage(path, top.marker);
      for (const FailedTry& failed : page.failed_tries) visitor.OnFailedTry(failed);
      if (page.status == ListingPage::kFailed) {
        visitor.OnPageFailed(path, page);
        finished = true;
        result = false;
      } else if (page.status == ListingPage::kComplete) {
        finished = true;
      } else if (page.bad_entry != ListingPage::kNoBadEntry) {
        visitor.OnRefused(path, Refusal{Refusal::kBadName, page.entries[page.bad_entry].name});
        finished = true;
        result = false;
      } else {
        top.page = &page;
        top.next = 0;
        visitor.OnPage(path, page);
      }
    }
    if (!finished) {
      const std::vector<ListingEntry>& entries = top.page->entries;
      while (top.next < entries.size() && entries[top.next].is_file) {
        visitor.OnFile(path, entries[top.next]);
        ++top.next;
      }
      if (top.next < entries.size()) {
        AppendChild(join, &path, entries[top.next].name);
        feed.Enter(top.next);
        stack.emplace_back();
        stack.back().path_length = path.size();
        continue;
      }
      // Every entry of the page is visited: on to the next page, unless the
      // listing would not move on or would come back to where it was.
      const std::string& next_marker = entries.back().name;
      if (next_marker.empty() || next_marker == top.marker) {
        visitor.OnRefused(path, Refusal{Refusal::kNoAdvance, top.marker});
        finished = true;
        result = false;
      } else if (top.earlier_markers.count(next_marker) != 0) {
        visitor.OnRefused(path, Refusal{Refusal::kCycle, next_marker});
        finished = true;
        result = false;
      } else {
        if (!top.marker.empty()) top.earlier_markers.insert(std::move(top.marker));
        top.marker = next_marker;
        top.page = nullptr;
        feed.Advance();
        continue;
      }
    }
    // The top directory ended: report it to its parent, unwinding failures
    // unless the walk keeps going.
    if (!result) skipped = true;
    for (;;) {
      stack.pop_back();
      feed.Leave(result);
      if (stack.empty()) {
        if (keep_going && skipped) return WalkResult::kPartial;
        return result ? WalkResult::kComplete : WalkResult::kFailed;
      }
      visitor.OnDirEnd(path, result);
      DirFrame& parent = stack.back();
      path.resize(parent.path_length);
      if (result || keep_going) {
        ++parent.next;
        break;
      }
    }
  }
}

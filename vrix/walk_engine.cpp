#include "vrix/walk_engine.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace vrixsdk {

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
  // After a resume: entries of the page at `marker` to skip once it is
  // fetched again; kNone otherwise.
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t resume_skip = kNone;
  // After a resume, for every directory but the last: its page is fetched
  // again once the directory being walked ends, after an Advance.
  bool refetch = false;
};

WalkFrontier Snapshot(const std::vector<DirFrame>& stack, const std::string& path) {
  WalkFrontier frontier;
  for (std::size_t i = 0; i < stack.size(); ++i) {
    const DirFrame& f = stack[i];
    WalkFrontier::Frame frame;
    frame.path = path.substr(0, f.path_length);
    frame.marker = f.marker;
    frame.earlier_markers.assign(f.earlier_markers.begin(), f.earlier_markers.end());
    if (i + 1 == stack.size()) {
      frame.done = f.resume_skip == DirFrame::kNone ? 0 : f.resume_skip;
    } else if (f.page != nullptr) {
      frame.done = f.next;
    } else {
      frame.done = f.resume_skip - 1;  // not fetched again yet
    }
    frontier.frames.push_back(std::move(frame));
  }
  return frontier;
}

}  // namespace

namespace {

// A page that failed because the walk's requests were cancelled.
bool Cancelled(const ListingPage& page) {
  return page.failed_tries.empty() ||
         page.failed_tries.back().status.kind() == StatusKind::kCancelled;
}

}  // namespace

WalkResult Walk(PageFeed& feed, WalkVisitor& visitor, const std::string& start, bool keep_going) {
  return Walk(feed, visitor, start, keep_going, nullptr, nullptr);
}

WalkResult Walk(PageFeed& feed, WalkVisitor& visitor, const std::string& start, bool keep_going,
                WalkCheckpoint* checkpoint, const WalkFrontier* resume) {
  const PathJoin join = visitor.Join();
  const DirFilter* dirs = visitor.Dirs();
  std::string path = start;  // the path of the top frame
  std::vector<DirFrame> stack(1);
  stack.back().path_length = path.size();
  if (resume != nullptr && !resume->frames.empty()) {
    if (!feed.Resume(resume->frames.size())) return WalkResult::kFailed;
    stack.clear();
    for (std::size_t i = 0; i < resume->frames.size(); ++i) {
      const WalkFrontier::Frame& saved = resume->frames[i];
      // No page reaches such an index, and one past it would wrap.
      if (saved.done >= DirFrame::kNone - 1) return WalkResult::kFailed;
      DirFrame frame;
      frame.path_length = saved.path.size();
      frame.marker = saved.marker;
      frame.earlier_markers.insert(saved.earlier_markers.begin(), saved.earlier_markers.end());
      // Frames below the last come back to their page once the directory
      // being walked ends: skip it too.
      const bool last = i + 1 == resume->frames.size();
      frame.resume_skip = last ? saved.done : saved.done + 1;
      frame.refetch = !last;
      stack.push_back(std::move(frame));
    }
    path = resume->frames.back().path;
  }
  bool skipped = false;  // keep-going skipped a directory
  std::string parent;    // the directory of the subdirectory being entered

  for (;;) {
    DirFrame& top = stack.back();
    bool finished = false;  // the top directory ended, with `result`
    bool result = true;
    if (top.page == nullptr) {
      if (checkpoint != nullptr && checkpoint->Due() && !checkpoint->Save(Snapshot(stack, path))) {
        return WalkResult::kInterrupted;
      }
      if (top.refetch) {
        feed.Advance();
        top.refetch = false;
      }
      const ListingPage& page = feed.CurrentPage(path, top.marker);
      if (page.status == ListingPage::kFailed && Cancelled(page)) {
        // Not the directory's failure: the walk was asked to stop. It stands
        // where it stood before this page, and is saved there.
        if (checkpoint != nullptr) checkpoint->Save(Snapshot(stack, path));
        return WalkResult::kInterrupted;
      }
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
        if (top.resume_skip == DirFrame::kNone) {
          visitor.OnPage(path, page);
        } else {
          top.next = std::min(top.resume_skip, page.entries.size());
          top.resume_skip = DirFrame::kNone;
        }
      }
    }
    if (!finished) {
      const std::vector<ListingEntry>& entries = top.page->entries;
      for (; top.next < entries.size(); ++top.next) {
        if (entries[top.next].is_file()) {
          visitor.OnFile(path, entries[top.next]);
          continue;
        }
        AppendChild(join, &path, entries[top.next].name);
        if (dirs == nullptr || dirs->Enters(path)) {
          parent.assign(path, 0, top.path_length);  // reuses its buffer
          visitor.OnDirStart(parent, entries[top.next], path);
          break;
        }
        path.resize(top.path_length);  // passed by
      }
      if (top.next < entries.size()) {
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

}  // namespace vrixsdk

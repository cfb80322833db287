#include "count_walk.h"

#include <cstdio>
#include <vector>

#include "vrix_tool.h"

namespace {

void Print(const std::string& text) { fwrite(text.data(), 1, text.size(), stdout); }

// One directory being walked: its page in hand and the next subdirectory on
// it. Its path is the first `path_length` bytes of the walk's current path,
// so a deep tree costs one path, not one per level.
struct DirFrame {
  std::size_t path_length = 0;
  std::string marker;
  const ListingPage* page = nullptr;
  std::size_t next = 0;
};

}  // namespace

bool CountFiles(PageFeed& feed, const std::string& src_path) {
  std::string path = src_path;  // the path of the top frame
  std::vector<DirFrame> stack(1);
  stack.back().path_length = path.size();
  std::string out;

  for (;;) {
    DirFrame& top = stack.back();
    bool finished = false;  // the top directory ended, with `result`
    bool result = true;
    if (top.page == nullptr) {
      out.clear();
      const ListingPage& page = feed.CurrentPage(path, top.marker, &out);
      Print(out);
      if (page.status == ListingPage::kEntries) {
        g_real_total += static_cast<int64_t>(page.files);
        top.page = &page;
        top.next = 0;
      } else {
        finished = true;
        result = page.status == ListingPage::kComplete;
      }
    }
    if (!finished) {
      if (top.next < top.page->entries.size()) {
        path += top.page->entries[top.next].name;
        path += '/';
        feed.Enter(top.next);
        stack.emplace_back();
        stack.back().path_length = path.size();
        continue;
      }
      // Every subdirectory of the page is walked: on to the next page.
      const std::string& next_marker = top.page->last_name;
      if (next_marker.empty() || next_marker == top.marker) {
        Print(NoAdvanceLine(path, top.marker));
        finished = true;
        result = false;
      } else {
        top.marker = next_marker;
        top.page = nullptr;
        feed.Advance();
        continue;
      }
    }
    // The top directory ended: report it to its parent, unwinding failures.
    for (;;) {
      stack.pop_back();
      feed.Leave(result);
      if (stack.empty()) return result;
      printf(result ? "download dir[%s] success\n" : "download dir[%s] fail\n", path.c_str());
      DirFrame& parent = stack.back();
      path.resize(parent.path_length);
      if (result) {
        ++parent.next;
        break;
      }
    }
  }
}

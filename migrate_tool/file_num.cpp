#include <cstdio>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <json/json.h>

#include "VRIX.h"
#include "listing_page.h"
#include "vrix_tool.h"

namespace {

void Print(const std::string& text) { fwrite(text.data(), 1, text.size(), stdout); }

// One directory being walked: the page in hand and the next subdirectory on
// it. Its path is the first `path_length` bytes of the walk's current path,
// so a deep tree costs one path, not one per level.
struct DirFrame {
  std::size_t path_length = 0;
  std::string marker;
  ListingPage page;
  std::size_t next = 0;
  bool has_page = false;
};

}  // namespace

std::string listfile(vrixsdk::VRIX* vrix, const std::string& bucketid,
                     const std::string& path, const std::string& marker) {
  std::string out;
  std::string rsp = ListPage(vrix, bucketid, path, marker, &out);
  Print(out);
  return rsp;
}

bool getFilesNum(vrixsdk::VRIX* vrix, const std::string& bucketid,
                 const std::string& src_path) {
  Json::Reader reader;
  std::string path = src_path;  // the path of the top frame
  std::vector<DirFrame> stack(1);
  stack.back().path_length = path.size();
  std::string out;

  for (;;) {
    DirFrame& top = stack.back();
    bool finished = false;  // the top directory ended, with `result`
    bool result = true;
    if (!top.has_page) {
      out.clear();
      FetchListingPage(vrix, reader, bucketid, path, top.marker,
                       /*keep_files=*/false, &top.page, &out);
      Print(out);
      if (top.page.status == ListingPage::kEntries) {
        g_real_total += static_cast<int64_t>(top.page.files);
        top.has_page = true;
        top.next = 0;
      } else {
        finished = true;
        result = top.page.status == ListingPage::kComplete;
      }
    }
    if (!finished) {
      if (top.next < top.page.entries.size()) {
        path += top.page.entries[top.next].name;
        path += '/';
        stack.emplace_back();
        stack.back().path_length = path.size();
        continue;
      }
      // Every subdirectory of the page is walked: on to the next page.
      const std::string& next_marker = top.page.last_name;
      if (next_marker.empty() || next_marker == top.marker) {
        Print(NoAdvanceLine(path, top.marker));
        finished = true;
        result = false;
      } else {
        top.marker = next_marker;
        top.has_page = false;
        continue;
      }
    }
    // The top directory ended: report it to its parent, unwinding failures.
    for (;;) {
      stack.pop_back();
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

#pragma GCC diagnostic pop

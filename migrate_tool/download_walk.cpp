#include <cstdio>
#include <map>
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

struct UrlDirFrame {
  std::string path;
  std::string marker;
  ListingPage page;
  std::size_t next = 0;
  bool has_page = false;
};

}  // namespace

void downUrl(vrixsdk::VRIX* vrix, const std::string& bucketid,
             const std::string& src_path, const std::string& filename) {
  std::map<std::string, std::string> param;
  param["bucketId"] = bucketid;
  param["path"] = src_path + "/" + filename;
  std::string response;
  if (vrix->GETDownLoadUrl(response, param)) {
    printf("%s\n", response.c_str());
  } else {
    printf("error: get url error, rsp: %s\n", response.c_str());
  }
}

bool getAlldownloadUrl(vrixsdk::VRIX* vrix, const std::string& bucketid,
                       const std::string& src_path) {
  Json::Reader reader;
  std::vector<UrlDirFrame> stack;
  stack.emplace_back();
  stack.back().path = src_path;
  std::string out;

  for (;;) {
    UrlDirFrame& top = stack.back();
    if (!top.has_page) {
      out.clear();
      FetchListingPage(vrix, reader, bucketid, top.path, top.marker,
                       /*keep_files=*/true, &top.page, &out);
      Print(out);
      if (top.page.status == ListingPage::kFailed) return false;  // every level fails
      if (top.page.status == ListingPage::kComplete) {
        stack.pop_back();
        if (stack.empty()) return true;
        ++stack.back().next;
        continue;
      }
      top.has_page = true;
      top.next = 0;
    }
    // Files of the page print their URLs in place; a directory is walked
    // completely before the entries after it.
    while (top.next < top.page.entries.size() && top.page.entries[top.next].is_file) {
      downUrl(vrix, bucketid, top.path, top.page.entries[top.next].name);
      ++top.next;
    }
    if (top.next < top.page.entries.size()) {
      UrlDirFrame child;
      child.path = top.path + "/" + top.page.entries[top.next].name;
      stack.push_back(std::move(child));
      continue;
    }
    const std::string& next_marker = top.page.last_name;
    if (next_marker.empty() || next_marker == top.marker) {
      Print(NoAdvanceLine(top.path, top.marker));
      return false;
    }
    top.marker = next_marker;
    top.has_page = false;
  }
}

#pragma GCC diagnostic pop

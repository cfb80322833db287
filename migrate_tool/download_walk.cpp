/*
 * Prints a download URL for every file below a directory, walking the listing depth first without
 * recursion. A vector of frames holds each directory's page and its next entry. The one path
 * string is cut back to a frame's length on returning to that frame. Each page comes from
 * FetchListingPage, whose output is printed as soon as it returns.
 */
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <json/json.h>

#include "vrixsdk/VRIX.h"
#include "listing_page.h"
#include "vrix_tool.h"

namespace {

void Print(const std::string& text) { fwrite(text.data(), 1, text.size(), stdout); }

// As in the count walk, a frame's path is the first `path_length` bytes of
// the walk's current path.
struct UrlDirFrame {
  std::size_t path_length = 0;
  std::string marker;
  // Held by value, so each frame owns its page instead of pointing into a feed.
  ListingPage page;
  std::size_t next = 0;
  bool has_page = false;
};

}  // namespace

// The request path is src_path + "/" + filename; the reply is printed on success and also as part
// of the error line on failure.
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
  std::string path = src_path;  // the path of the top frame
  std::vector<UrlDirFrame> stack(1);
  stack.back().path_length = path.size();
  std::string out;

  for (;;) {
    UrlDirFrame& top = stack.back();
    if (!top.has_page) {
      out.clear();
      FetchListingPage(vrix, reader, bucketid, path, top.marker,
                       /*keep_files=*/true, &top.page, &out);
      Print(out);
      // A failed page ends the whole walk at once; no enclosing directory gets a line of its own.
      if (top.page.status == ListingPage::kFailed) return false;  // every level fails
      // Complete means the reply held no more entries, so the directory ends and its parent moves
      // past it.
      if (top.page.status == ListingPage::kComplete) {
        stack.pop_back();
        if (stack.empty()) return true;
        path.resize(stack.back().path_length);
        ++stack.back().next;
        continue;
      }
      top.has_page = true;
      top.next = 0;
    }
    // Files of the page print their URLs in place; a directory is walked
    // completely before the entries after it.
    while (top.next < top.page.entries.size() && top.page.entries[top.next].is_file) {
      downUrl(vrix, bucketid, path, top.page.entries[top.next].name);
      ++top.next;
    }
    // Any entry left here is a directory: "/a" with entry "b" becomes "/a/b", and its new frame is
    // listed on the next turn.
    if (top.next < top.page.entries.size()) {
      path += '/';
      path += top.page.entries[top.next].name;
      stack.emplace_back();
      stack.back().path_length = path.size();
      continue;
    }
    const std::string& next_marker = top.page.last_name;
    // The next marker is the page's last name; an empty one, or one equal to the marker just sent,
    // would fetch the same page again forever.
    if (next_marker.empty() || next_marker == top.marker) {
      Print(NoAdvanceLine(path, top.marker));
      return false;
    }
    top.marker = next_marker;
    // The next turn fetches the page after the new marker and starts again at entry 0.
    top.has_page = false;
  }
}

#pragma GCC diagnostic pop

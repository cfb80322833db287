#include <cstdio>
#include <deque>
#include <string>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <json/json.h>

#include "vrixsdk/VRIX.h"
#include "count_walk.h"
#include "listing_page.h"
#include "vrix_tool.h"

namespace {

// Fetches every page when the walk asks for it, on the caller's client.
class SequentialFeed : public PageFeed {
 public:
  SequentialFeed(vrixsdk::VRIX* vrix, const std::string& bucketid)
      : vrix_(vrix), bucketid_(bucketid), pages_(1) {}

  const ListingPage& CurrentPage(const std::string& path, const std::string& marker,
                                 std::string* out) override {
    FetchListingPage(vrix_, reader_, bucketid_, path, marker, /*keep_files=*/false,
                     &pages_.back(), out);
    return pages_.back();
  }
  void Enter(std::size_t) override { pages_.emplace_back(); }
  void Leave(bool) override { pages_.pop_back(); }
  void Advance() override {}

 private:
  vrixsdk::VRIX* vrix_;
  const std::string bucketid_;
  Json::Reader reader_;
  std::deque<ListingPage> pages_;  // one per directory being walked; never moved
};

}  // namespace

std::string listfile(vrixsdk::VRIX* vrix, const std::string& bucketid,
                     const std::string& path, const std::string& marker) {
  std::string out;
  std::string rsp = ListPage(vrix, bucketid, path, marker, &out);
  fwrite(out.data(), 1, out.size(), stdout);
  return rsp;
}

bool getFilesNum(vrixsdk::VRIX* vrix, const std::string& bucketid,
                 const std::string& src_path) {
  SequentialFeed feed(vrix, bucketid);
  return CountFiles(feed, src_path);
}

#pragma GCC diagnostic pop

// The names the tools have always offered, each a thin function over the
// one walk.
#include <cstdio>
#include <string>

#include "vrixsdk/VRIX.h"
#include "vrix/page_feeds.h"
#include "tool_visitors.h"
#include "vrix_tool.h"

using namespace vrixsdk;  // NOLINT(google-build-using-namespace)

// Sends `marker` only when it is not empty; a failed request prints "false : " and the reply with
// no line end, and the reply is returned either way.
std::string listfile(vrixsdk::VRIX* vrix, const std::string& bucketid,
                     const std::string& path, const std::string& marker) {
  vrixsdk::VRIXParams param;
  param["bucketId"] = bucketid;
  param["path"] = path;
  if (!marker.empty()) param["marker"] = marker;
  std::string rsp;
  if (!vrix->LISTFILE(rsp, param)) printf("false : %s", rsp.c_str());
  return rsp;
}

// Runs the shared walk with default settings over a sequential feed.
bool getFilesNum(vrixsdk::VRIX* vrix, const std::string& bucketid,
                 const std::string& src_path) {
  const WalkSettings settings;
  VrixListingClient client(vrix, bucketid);
  SequentialFeed feed(client, settings);
  CountVisitor visitor(stdout);
  WalkResult result = Walk(feed, visitor, src_path, settings.keep_going);
  // The visitor's count is added even when the walk stopped early, yet only kComplete returns
  // true, so a partial walk still grows g_real_total.
  g_real_total += visitor.files();
  return result == WalkResult::kComplete;
}

// The same walk with a visitor that prints a URL line per file; kPartial, kFailed and kInterrupted
// all return false.
bool getAlldownloadUrl(vrixsdk::VRIX* vrix, const std::string& bucketid,
                       const std::string& src_path) {
  const WalkSettings settings;
  VrixListingClient client(vrix, bucketid);
  SequentialFeed feed(client, settings);
  UrlVisitor visitor(stdout, vrix, bucketid);
  return Walk(feed, visitor, src_path, settings.keep_going) == WalkResult::kComplete;
}

void downUrl(vrixsdk::VRIX* vrix, const std::string& bucketid,
             const std::string& src_path, const std::string& filename) {
  std::string line;
  AppendUrlLine(vrix, bucketid, src_path, filename, &line);
  // The line is built first and written in one call.
  fwrite(line.data(), 1, line.size(), stdout);
}

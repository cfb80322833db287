// get_vrix_download_urls end to end: one URL per file in depth-first listing
// order, each of which the emulator's download host serves.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tool_env.h"

namespace {

using vrixtest::ProcessResult;
using vrixtest::SharedEmulator;

// Lets unique_ptr free the easy handle with curl_easy_cleanup on every return path of Fetch.
struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// This is libcurl's write callback. It appends each chunk to the string given as CURLOPT_WRITEDATA
// and returns the full chunk length, since any other value makes libcurl abort the transfer.
size_t Collect(char* data, size_t size, size_t n, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * n);
  return size * n;
}

// Fetches a URL with plain libcurl; returns the status, fills *body.
long Fetch(const std::string& url, std::string* body) {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, body);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
  long status = 0;
  // A transport failure returns 0, which no test expects, so a refused or timed-out fetch fails
  // the status check.
  if (curl_easy_perform(curl.get()) != CURLE_OK) return 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// A final line with no break is kept, and a trailing break adds no empty line, so "a\nb\n" gives
// two lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

// Extra arguments, such as a start directory, follow the config path.
ProcessResult ListUrls(const std::string& bucket, const std::vector<std::string>& extra = {}) {
  vrixtest::TempDir dir;
  std::vector<std::string> args{vrixtest::WriteToolConfig(dir, bucket)};
  args.insert(args.end(), extra.begin(), extra.end());
  return vrixtest::RunTool(VRIX_DOWNLOAD_URLS_BIN, args);
}

// The URL prefix of a file, up to the query.
std::string UrlPrefix(const std::string& bucket, const std::string& path) {
  return "http://" + SharedEmulator().HostPort() + "/" + vrixtest::kAccessId + "/" + bucket + path + "?";
}

TEST(DownloadUrls, EveryFileInListingOrderAndServed) {
  // Both ACL settings are run: only acl 0 must give signed URLs carrying &sign=.
  for (int acl : {0, 1}) {
    SCOPED_TRACE("acl " + std::to_string(acl));
    auto& emu = SharedEmulator();
    const std::string b = "urls-acl" + std::to_string(acl);
    emu.AddBucket(b, acl);
    // Pages of three: "/a0" and "/b" share the first page with directory "/a".
    emu.PutFile(b, "/a/x", "bytes of x");
    emu.PutFile(b, "/a/sub/y", std::string("y\0y", 3));
    emu.PutFile(b, "/a0", "a0");
    emu.PutFile(b, "/b", "");
    emu.PutFile(b, "/c", "last");
    ProcessResult r = ListUrls(b);
    EXPECT_EQ(0, r.exit_status);
    EXPECT_EQ("", r.err);
    // The walk is depth-first and follows listing order. The listing of /a gives sub before x, so
    // /a/sub/y comes before /a/x.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"/a/sub/y", std::string("y\0y", 3)}, {"/a/x", "bytes of x"}, {"/a0", "a0"}, {"/b", ""}, {"/c", "last"}};
    auto lines = Lines(r.out);
    ASSERT_EQ(files.size(), lines.size()) << r.out;
    for (std::size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i].first);
      // rfind with position 0 finds the prefix only at the start, so a result of 0 means the line
      // begins with it.
      EXPECT_EQ(0u, lines[i].rfind(UrlPrefix(b, files[i].first), 0)) << lines[i];
      EXPECT_EQ(acl == 0, lines[i].find("&sign=") != std::string::npos);
      std::string body;
      EXPECT_EQ(200, Fetch(lines[i], &body));
      EXPECT_EQ(files[i].second, body);
    }
    if (acl == 0) {
      // A signed URL whose path or time was altered is refused.
      std::string tampered = lines[1];
      // The path is swapped but the signature kept, so the host must refuse the URL.
      tampered.replace(tampered.find("/a/x?"), 5, "/a0?");
      std::string body;
      EXPECT_EQ(403, Fetch(tampered, &body));
      std::string late = lines[1];
      std::size_t t = late.find("&time=") + 6;
      // Flipping the first digit of the time between 1 and 2 changes the signed time.
      late[t] = late[t] == '1' ? '2' : '1';
      EXPECT_EQ(403, Fetch(late, &body));
    }
  }
}

TEST(DownloadUrls, StartDirectoryAndFailingUrl) {
  auto& emu = SharedEmulator();
  const std::string b = "urls-start";
  emu.AddBucket(b, 1);
  emu.PutFile(b, "/top", "t");
  emu.PutFile(b, "/d/e/f", "f");
  // The bucket query of the first URL fails; the walk goes on.
  vrixemu::Fault fault;
  fault.api = "/api/vrix_get_bucket";
  fault.bucket = b;
  fault.kind = vrixemu::FaultKind::kStatus;
  fault.status = 200;
  fault.body = "{\"code\":5,\"msg\":\"try later\"}";
  emu.AddFault(fault);
  ProcessResult r = ListUrls(b, {"/d"});
  EXPECT_EQ(0, r.exit_status);
  EXPECT_EQ("", r.err);
  // Only the URL for /d/e/f was requested, and it failed. The error line replaces the URL, and the
  // run still exits 0.
  EXPECT_EQ("error: get url error, rsp: {\"code\":5,\"msg\":\"try later\"}\n", r.out);
  // The listing joins paths with "/" and no trailing slash.
  EXPECT_EQ((std::vector<std::string>{"/d|-", "/d/e|-", "/d/e|f", "/d|e"}), vrixtest::ListingRequests(b));
}

TEST(DownloadUrls, FailedPageFailsTheWalkSilently) {
  auto& emu = SharedEmulator();
  const std::string b = "urls-fail";
  emu.AddBucket(b, 1);
  emu.PutFile(b, "/d/f", "f");
  emu.PutFile(b, "/z", "z");
  const std::string busy = "{\"code\":3,\"msg\":\"busy\"}\n";
  emu.AddFault(vrixtest::ReplyWith(b, "/d", std::nullopt, busy, 3));
  ProcessResult r = ListUrls(b);
  EXPECT_EQ(1, r.exit_status);
  EXPECT_EQ("", r.err);
  // The three busy tries of /d and the error line are followed by the failure line. No URL is
  // printed for /z, and the run exits 1.
  EXPECT_EQ("false : " + busy + "false : " + busy + "false : " + busy +
                "error: code[3], msg[busy]\nget download urls failed.\n",
            r.out);
}

}  // namespace

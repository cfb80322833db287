// The request line on the wire: the client hands libcurl an origin and a
// request target where libcurl would send the target unchanged, and the
// whole URL otherwise. Either way the bytes must be those plain libcurl
// sends for the whole URL, which is the oracle here.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client_test_util.h"
#include "request_target.h"
#include "vrix/http_comm.h"

namespace clienttest {
namespace {

const char kOkReply[] =
    "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n\r\n{\"code\":0}\n";

std::string RequestLine(const std::string& raw) {
  return raw.substr(0, raw.find("\r\n"));
}

size_t Discard(char*, size_t size, size_t nmemb, void*) { return size * nmemb; }

// The request line plain libcurl sends for `url`, or "" when it sends none.
std::string LibcurlRequestLine(const std::string& url) {
  RawHttpServer server(kOkReply);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  const std::string full = server.Url(url);
  curl_easy_setopt(curl.get(), CURLOPT_URL, full.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Discard);
  curl_easy_perform(curl.get());
  const auto requests = server.Requests();
  return requests.empty() ? std::string() : RequestLine(requests[0]);
}

TEST(RequestTargetTest, RequestLineIsWhatLibcurlSendsForTheWholeUrl) {
  struct Case {
    const char* target;  // appended to http://127.0.0.1:PORT
    bool split;          // handed to libcurl as origin and target
  } cases[] = {
      {"/api/vrix_list_file?accessId=10001&path=%2Fa%20b%2F&time=1&sign=ab%2Bc%3D", true},
      {"/", true},
      {"/p?", true},
      {"/p?x=/./y&z=../w", true},  // dots in the query are not segments
      {"/p?a?b=%41", true},
      {"/.hidden/..x/x../a.b", true},
      {"/a/./b?x=1", false},
      {"/a/../b", false},
      {"/a/b/..", false},
      {"/a/.", false},
      {"/a#fragment", false},
      {"/a b", false},
      {"/caf\xC3\xA9", false},
      {"/tab\there", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.target)));
    RawHttpServer server(kOkReply);
    const std::string url = server.Url(c.target);
    std::string origin, target;
    EXPECT_EQ(vrixsdk::SplitRequestTarget(url, &origin, &target), c.split);
    if (c.split) {
      EXPECT_EQ(origin + target.substr(1), url);
      EXPECT_EQ(target, c.target);
    }

    vrixsdk::HTTPCOMM http;
    const bool sent = http.get(url, {});
    const auto requests = server.Requests();
    const std::string expected = LibcurlRequestLine(c.target);
    EXPECT_EQ(requests.empty() ? std::string() : RequestLine(requests[0]), expected);
    EXPECT_EQ(sent, !expected.empty());
  }
}

TEST(RequestTargetTest, UrlsWithoutAPathAreNotSplit) {
  for (const char* url : {"http://127.0.0.1:1", "no-scheme/path", "http://host?x=1", ""}) {
    SCOPED_TRACE(url);
    std::string origin = "unchanged", target = "unchanged";
    EXPECT_FALSE(vrixsdk::SplitRequestTarget(url, &origin, &target));
    EXPECT_EQ(origin, "unchanged");
    EXPECT_EQ(target, "unchanged");
  }
}

}  // namespace
}  // namespace clienttest

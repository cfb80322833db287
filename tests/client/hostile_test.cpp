// The client against servers that misbehave: every row must end in the local
// "http server error" reply within its bound, with the reply held to its cap,
// and LastTransfer() must say what happened.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "client_test_util.h"
#include "hostile_server.h"
#include "vrixsdk/VRIX.h"

namespace clienttest {
namespace {

using Clock = std::chrono::steady_clock;
using vrixsdk::ClientOptions;
using vrixsdk::VRIX;
using vrixsdk::VRIXParams;
using vrixtest::HostileReply;
using vrixtest::HostileServer;

constexpr std::uint64_t kHuge = 200ull << 20;  // 200 MB
constexpr std::size_t kCap = std::size_t{32} << 20;

HostileReply WithoutLength(HostileReply reply) {
  // Drop Content-Length: the body then runs until the server closes, so only
  // the client's own count can stop it.
  const std::size_t at = reply.head.find("Content-Length:");
  reply.head.erase(at, reply.head.find("\r\n", at) + 2 - at);
  reply.head.insert(reply.head.size() - 2, "Connection: close\r\n");
  return reply;
}

struct Row {
  const char* name;
  std::function<HostileReply()> reply;
  std::function<void(ClientOptions&)> tune;
  int curl_code;
  long http_status;
  long retry_after;
  std::chrono::milliseconds at_least;
  std::chrono::milliseconds at_most;
  std::uint64_t max_bytes_sent;  // what the server got to send before the client gave up
};

TEST(HostileServerTest, EveryMisbehaviourFailsWithinItsBound) {
  ClearProxyEnvironment();
  using std::chrono::milliseconds;
  const auto none = [](ClientOptions&) {};
  const Row rows[] = {
      {"Content-Length larger than the body", [] { return HostileReply::LyingLength(); }, none,
       18 /* CURLE_PARTIAL_FILE */, 200, -1, milliseconds(0), milliseconds(5000), 1 << 20},
      {"chunked without the final chunk", [] { return HostileReply::CutChunked(); }, none,
       18 /* CURLE_PARTIAL_FILE */, 200, -1, milliseconds(0), milliseconds(5000), 1 << 20},
      {"one byte a second", [] { return HostileReply::Trickle(); },
       [](ClientOptions& o) { o.request_timeout_seconds = 2; }, 28 /* CURLE_OPERATION_TIMEDOUT */,
       200, -1, milliseconds(1900), milliseconds(6000), 1 << 20},
      {"200 MB announced", [] { return HostileReply::Huge(200, kHuge); }, none,
       63 /* CURLE_FILESIZE_EXCEEDED */, 200, -1, milliseconds(0), milliseconds(5000), kCap},
      {"200 MB until close", [] { return WithoutLength(HostileReply::Huge(200, kHuge)); }, none,
       23 /* CURLE_WRITE_ERROR */, 200, -1, milliseconds(0), milliseconds(20000),
       kCap + (16u << 20)},
      {"small cap", [] { return WithoutLength(HostileReply::Huge(200, 5000)); },
       [](ClientOptions& o) { o.max_reply_bytes = 4096; }, 23, 200, -1, milliseconds(0),
       milliseconds(5000), 1 << 20},
      {"200 MB error body until close", [] { return WithoutLength(HostileReply::Huge(500, kHuge)); },
       none, 23, 500, -1, milliseconds(0), milliseconds(5000), 16u << 20},
      {"302 to elsewhere", [] { return HostileReply::Redirect(302, "http://127.0.0.1:1/x"); },
       none, 0, 302, -1, milliseconds(0), milliseconds(5000), 1 << 20},
      {"429 with Retry-After", [] { return HostileReply::TooManyRequests(7); }, none, 0, 429, 7,
       milliseconds(0), milliseconds(5000), 1 << 20},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HostileServer server(row.reply());
    ClientOptions options;
    options.api_host = server.HostPort();
    row.tune(options);
    VRIX client("10001", "key", "", options);
    VRIXParams param = {{"bucketId", "b"}, {"path", "/"}};
    std::string response;
    const auto start = Clock::now();
    EXPECT_FALSE(client.LISTFILE(response, param));
    const auto took = Clock::now() - start;
    EXPECT_EQ(response, LocalReply(-28997, "http server error"));
    EXPECT_GE(took, row.at_least);
    EXPECT_LE(took, row.at_most);
    EXPECT_EQ(server.Requests(), 1);
    EXPECT_LE(server.BytesSent(), row.max_bytes_sent);

    const vrixsdk::TransferStatus& status = client.LastTransfer();
    EXPECT_EQ(status.curl_code, row.curl_code) << status.error;
    EXPECT_EQ(status.http_status, row.http_status);
    EXPECT_EQ(status.retry_after_seconds, row.retry_after);
    // A failed transfer always says why; a completed one has no reason.
    EXPECT_EQ(status.error.empty(), row.curl_code == 0) << status.error;
  }
}

TEST(HostileServerTest, ReplyCapNamesTheLimit) {
  HostileServer server(WithoutLength(HostileReply::Huge(200, 1 << 20)));
  ClientOptions options;
  options.api_host = server.HostPort();
  options.max_reply_bytes = 1000;
  VRIX client("10001", "key", "", options);
  std::string response;
  EXPECT_FALSE(client.LISTBUCKET(response));
  EXPECT_EQ(client.LastTransfer().error, "reply larger than 1000 bytes");
}

TEST(HostileServerTest, RedirectionIsNeverFollowed) {
  RawHttpServer target("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    HostileServer server(HostileReply::Redirect(status, target.Url("/api/vrix_list_bucket")));
    ClientOptions options;
    options.api_host = server.HostPort();
    VRIX client("10001", "key", "", options);
    std::string response;
    EXPECT_FALSE(client.LISTBUCKET(response));
    EXPECT_EQ(client.LastTransfer().http_status, status);
  }
  EXPECT_TRUE(target.Requests().empty());
}

TEST(HostileServerTest, RefusedConnectionReportsLibcurlsReason) {
  RefusingPort refusing;
  ClientOptions options;
  options.api_host = "127.0.0.1:" + std::to_string(refusing.port());
  VRIX client("10001", "key", "", options);
  std::string response;
  EXPECT_FALSE(client.LISTBUCKET(response));
  EXPECT_EQ(response, LocalReply(-28997, "http server error"));
  EXPECT_EQ(client.LastTransfer().curl_code, 7);  // CURLE_COULDNT_CONNECT
  EXPECT_EQ(client.LastTransfer().http_status, 0);
  EXPECT_NE(client.LastTransfer().error.find("127.0.0.1"), std::string::npos)
      << client.LastTransfer().error;
  EXPECT_NE(client.GetErrMsg().find("| ret:0"), std::string::npos);
}

}  // namespace
}  // namespace clienttest

// HTTPCOMM on the wire: status handling, error texts, bodies, the Host
// header and the HTTP version. The emulator's scripted faults give exact
// statuses; a raw loopback server shows the request bytes as sent.
#include <gtest/gtest.h>

#include <string>

#include "client_test_util.h"
#include "emulator_env.h"
#include "vrix/http_comm.h"

namespace clienttest {
namespace {

using vrixsdk::HTTPCOMM;
using Header = std::map<std::string, std::string>;

const char kOkReply[] =
    "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n\r\n{\"code\":0}\n";

class TransportTest : public EmulatorTest {
 protected:
  std::string EmuUrl(const std::string& target) const {
    return "http://" + EmuHost() + target;
  }
  // Every request to the emulator is answered by the next scripted fault.
  void ScriptStatus(int status, const std::string& body) {
    vrixemu::Fault f;
    f.kind = vrixemu::FaultKind::kStatus;
    f.status = status;
    f.body = body;
    Emu().AddFault(f);
  }
};

TEST(TransportSettingsTest, HostHeaderAndTimeOutComeFromTheirEntriesOnly) {
  struct Case {
    Header header;
    std::string host;
    long timeout;
  } cases[] = {
      {{}, BUILD_DEFAULT_API_HOST, 600},
      {{{"HOST", ""}, {"TimeOut", ""}}, BUILD_DEFAULT_API_HOST, 600},
      {{{"HOST", "other.example:81"}}, "other.example:81", 600},
      {{{"host", "lower.example"}, {"Timeout", "5"}}, BUILD_DEFAULT_API_HOST, 600},
      {{{"TimeOut", "30"}}, BUILD_DEFAULT_API_HOST, 30},
      {{{"TimeOut", "abc"}}, BUILD_DEFAULT_API_HOST, 0},  // atoll of letters
      {{{"TimeOut", " 42x"}}, BUILD_DEFAULT_API_HOST, 42},
      {{{"TimeOut", "0"}}, BUILD_DEFAULT_API_HOST, 0},
      {{{"TimeOut", "-5"}}, BUILD_DEFAULT_API_HOST, 600},
      {{{"TimeOut", "2147483647"}}, BUILD_DEFAULT_API_HOST, 2147483647},
      {{{"TimeOut", "2147483648"}}, BUILD_DEFAULT_API_HOST, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.header));
    EXPECT_EQ(vrixsdk::HostHeaderFrom(c.header, BUILD_DEFAULT_API_HOST), c.host);
    EXPECT_EQ(vrixsdk::ConnectTimeoutFrom(c.header, 600), c.timeout);
  }
}

TEST(TransportSettingsTest, WriteDataAppendsEveryByte) {
  std::string sink = "ab";
  char bytes[] = {'x', '\0', 'y', '\0', 'z', '\0'};
  EXPECT_EQ(vrixsdk::write_data(bytes, 2, 3, &sink), 6u);
  EXPECT_EQ(sink, std::string("abx\0y\0z\0", 8));
}

TEST_F(TransportTest, OnlyStatus200Succeeds) {
  struct Case {
    int status;
    std::string body;
  } cases[] = {{200, "{\"code\":0}"}, {201, "created"}, {204, ""},
               {301, "moved"},        {404, "nope"},    {500, "{\"code\":0}"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ScriptStatus(c.status, c.body);
    HTTPCOMM http;
    const std::string url = EmuUrl("/api/vrix_list_bucket?x=1");
    EXPECT_EQ(http.get(url, {}), c.status == 200);
    EXPECT_EQ(http.http_code, c.status);
    // The body that came with the reply stays readable, failure or not.
    EXPECT_EQ(http.GetHttpData(), c.body);
    EXPECT_EQ(http.GetErrMsg(), c.status == 200 ? std::string()
                                                : "curl responce not http 200 ok. url:" + url +
                                                      "| ret:" + std::to_string(c.status));
  }
}

TEST_F(TransportTest, LastTransferCarriesStatusAndRetryAfter) {
  struct Case {
    int status;
    int retry_after;  // -1: no header
  } cases[] = {{429, 7}, {503, 0}, {500, -1}, {200, 30}};
  HTTPCOMM http;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    vrixemu::Fault f;
    f.kind = vrixemu::FaultKind::kStatus;
    f.status = c.status;
    f.body = "{}";
    f.retry_after = c.retry_after;
    Emu().AddFault(f);
    EXPECT_EQ(http.get(EmuUrl("/api/vrix_list_bucket"), {}), c.status == 200);
    EXPECT_EQ(http.LastTransfer().curl_code, 0);
    EXPECT_EQ(http.LastTransfer().error, "");
    EXPECT_EQ(http.LastTransfer().http_status, c.status);
    EXPECT_EQ(http.LastTransfer().retry_after_seconds, c.retry_after);
  }
}

TEST_F(TransportTest, ErrorTextsAccumulateWithTheirOwnPunctuation) {
  HTTPCOMM http;
  EXPECT_EQ(http.http_code, 0);
  ScriptStatus(500, "a");
  ScriptStatus(201, "b");
  ScriptStatus(200, "c");
  const std::string get_url = EmuUrl("/api/vrix_get_bucket?k=v");
  const std::string post_url = EmuUrl("/api/vrix_upload?k=v");
  EXPECT_FALSE(http.get(get_url, {}));
  EXPECT_FALSE(http.post(post_url, "body", {}));
  EXPECT_TRUE(http.get(get_url, {}));  // a success adds nothing
  EXPECT_EQ(http.GetHttpData(), "c");
  EXPECT_EQ(http.GetErrMsg(), "curl responce not http 200 ok. url:" + get_url + "| ret:500" +
                                  "curl responce not http 200 ok.url:" + post_url + " ret:201");
}

// A pooled connection lives for a whole run: its record of failures keeps
// only the latest texts that fit, whole, and never a request signature.
TEST_F(TransportTest, ErrorTextsStayBoundedAndHideSignatures) {
  RefusingPort refusing;
  HTTPCOMM http;
  const std::string base = "http://127.0.0.1:" + std::to_string(refusing.port());
  struct Row {
    std::string url;
    std::string shown;
  } rows[] = {
      {base + "/api/a?time=1&sign=c2VjcmV0%3D", base + "/api/a?time=1&sign=-"},
      {base + "/api/a?sign=abc&time=1", base + "/api/a?sign=-&time=1"},
      {base + "/api/a?design=x&sign=", base + "/api/a?design=x&sign=-"},
      {base + "/api/a?k=v", base + "/api/a?k=v"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    HTTPCOMM one;
    EXPECT_FALSE(one.get(row.url, {}));
    EXPECT_EQ(one.GetErrMsg(), "curl responce not http 200 ok. url:" + row.shown + "| ret:0");
  }

  const std::string url = base + "/api/vrix_list_file?path=%2F&sign=abcdef";
  const std::string text = "curl responce not http 200 ok. url:" + base +
                           "/api/vrix_list_file?path=%2F&sign=-| ret:0";
  const std::size_t fit = HTTPCOMM::kMaxErrMsgBytes / text.size();
  for (std::size_t i = 0; i < fit + 5; ++i) EXPECT_FALSE(http.get(url, {}));
  std::string expected;
  for (std::size_t i = 0; i < fit; ++i) expected += text;
  EXPECT_EQ(http.GetErrMsg(), expected);

  // A text longer than the bound replaces everything, cut at the bound.
  const std::string long_url = base + "/" + std::string(HTTPCOMM::kMaxErrMsgBytes, 'x');
  EXPECT_FALSE(http.get(long_url, {}));
  EXPECT_EQ(http.GetErrMsg().size(), HTTPCOMM::kMaxErrMsgBytes);
  EXPECT_EQ(http.GetErrMsg().rfind("curl responce not http 200 ok. url:" + base, 0), 0u);
}

TEST_F(TransportTest, DeadServerGivesStatusZero) {
  RefusingPort refusing;
  HTTPCOMM http;
  const std::string url = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/x";
  EXPECT_FALSE(http.get(url, {}));
  EXPECT_EQ(http.http_code, 0);
  EXPECT_EQ(http.GetHttpData(), "");
  EXPECT_FALSE(http.post(url, "abc", {}));
  EXPECT_EQ(http.GetErrMsg(), "curl responce not http 200 ok. url:" + url + "| ret:0" +
                                  "curl responce not http 200 ok.url:" + url + " ret:0");

  // A server that closes the connection without a reply.
  vrixemu::Fault drop;
  drop.kind = vrixemu::FaultKind::kDrop;
  Emu().AddFault(drop);
  EXPECT_FALSE(http.get(EmuUrl("/api/vrix_list_bucket"), {}));
  EXPECT_EQ(http.http_code, 0);
}

TEST_F(TransportTest, BodyOfTheLatestRequestOnly) {
  HTTPCOMM http;
  ScriptStatus(200, "first reply, longer");
  ScriptStatus(200, "second");
  ASSERT_TRUE(http.get(EmuUrl("/a"), {}));
  ASSERT_TRUE(http.get(EmuUrl("/b"), {}));
  EXPECT_EQ(http.GetHttpData(), "second");
  // Bytes of any value come back as they were sent.
  const std::string binary = RandomBytes(70000, 7);
  ScriptStatus(200, binary);
  ASSERT_TRUE(http.get(EmuUrl("/c"), {}));
  EXPECT_EQ(http.GetHttpData(), binary);
}

TEST_F(TransportTest, PostSendsEveryByteAndGetFollowsInHttp10) {
  HTTPCOMM http;
  const std::string with_nuls("\0a\0\0b\xff\0", 7);
  ScriptStatus(200, "{}");
  ScriptStatus(200, "{}");
  ScriptStatus(200, "{}");
  ScriptStatus(200, "{}");
  ASSERT_TRUE(http.get(EmuUrl("/api/one"), {}));
  ASSERT_TRUE(http.post(EmuUrl("/api/two"), with_nuls, {}));
  ASSERT_TRUE(http.post(EmuUrl("/api/three"), std::string(), {}));
  ASSERT_TRUE(http.get(EmuUrl("/api/four"), {}));

  const auto requests = Emu().Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].version, "HTTP/1.1");  // before any POST: the default
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].version, "HTTP/1.0");
  EXPECT_EQ(requests[1].body, with_nuls);
  EXPECT_EQ(requests[2].method, "POST");
  EXPECT_EQ(requests[2].body, "");
  EXPECT_EQ(requests[3].method, "GET");  // back to GET ...
  EXPECT_EQ(requests[3].version, "HTTP/1.0");  // ... but the version stays
  EXPECT_EQ(requests[3].body, "");
  EXPECT_EQ(requests[3].target, "/api/four");
}

TEST(TransportWireTest, OneHostHeaderAndNothingElseFromTheMap) {
  RawHttpServer server(kOkReply);
  HTTPCOMM http;
  const Header header = {{"HOST", "api.other.example"}, {"TimeOut", "30"},
                         {"X-Extra", "leak"}, {"Content-Type", "text/plain"}};
  ASSERT_TRUE(http.get(server.Url("/p?q=1"), header));
  ASSERT_TRUE(http.get(server.Url("/p?q=2"), {}));
  ASSERT_TRUE(http.get(server.Url("/p?q=3"), {{"HOST", ""}}));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);

  const std::string head = SplitRequest(requests[0]).first;
  EXPECT_EQ(head.substr(0, head.find("\r\n")), "GET /p?q=1 HTTP/1.1");
  EXPECT_EQ(HeaderValues(head, "Host"), std::vector<std::string>{"api.other.example"});
  EXPECT_TRUE(HeaderValues(head, "X-Extra").empty());
  EXPECT_TRUE(HeaderValues(head, "Content-Type").empty());
  EXPECT_TRUE(HeaderValues(head, "TimeOut").empty());
  EXPECT_EQ(head.find("leak"), std::string::npos);

  for (size_t i : {1u, 2u}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(HeaderValues(SplitRequest(requests[i]).first, "Host"),
              std::vector<std::string>{BUILD_DEFAULT_API_HOST});
  }
}

TEST(TransportWireTest, PostIsHttp10WithExactLengthAndTheDefaultFormType) {
  RawHttpServer server(kOkReply);
  HTTPCOMM http;
  const std::string body("x\0y\r\n\r\nz", 8);
  ASSERT_TRUE(http.post(server.Url("/up?a=1"), body, {}));
  ASSERT_TRUE(http.post(server.Url("/up?a=2"), "", {}));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);

  const auto first = SplitRequest(requests[0]);
  EXPECT_EQ(first.first.substr(0, first.first.find("\r\n")), "POST /up?a=1 HTTP/1.0");
  EXPECT_EQ(HeaderValues(first.first, "Content-Length"), std::vector<std::string>{"8"});
  EXPECT_EQ(HeaderValues(first.first, "Content-Type"),
            std::vector<std::string>{"application/x-www-form-urlencoded"});
  EXPECT_EQ(first.second, body);

  const auto second = SplitRequest(requests[1]);
  EXPECT_EQ(HeaderValues(second.first, "Content-Length"), std::vector<std::string>{"0"});
  EXPECT_EQ(second.second, "");
}

TEST(TransportWireTest, OneConnectionServesEveryRequestOfAnObject) {
  RawHttpServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", true);
  HTTPCOMM http;
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(http.get(server.Url("/keep?i=" + std::to_string(i)), {}));
    EXPECT_EQ(http.GetHttpData(), "{}");
  }
  EXPECT_EQ(server.Requests().size(), 5u);
  EXPECT_EQ(server.Connections(), 1);
}

TEST(TransportWireTest, Status200WithABodyCutShortFails) {
  RawHttpServer server(
      "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n{\"code\":0");
  HTTPCOMM http;
  const std::string url = server.Url("/short");
  EXPECT_FALSE(http.get(url, {}));
  EXPECT_EQ(http.http_code, 200);
  EXPECT_EQ(http.LastTransfer().curl_code, 18);  // CURLE_PARTIAL_FILE
  EXPECT_EQ(http.LastTransfer().http_status, 200);
  // What arrived stays readable; the error text keeps its form.
  EXPECT_EQ(http.GetHttpData(), "{\"code\":0");
  EXPECT_EQ(http.GetErrMsg(), "curl responce not http 200 ok. url:" + url + "| ret:200");
}

TEST(TransportWireTest, RedirectIsNotFollowed) {
  RawHttpServer target(kOkReply);
  RawHttpServer server("HTTP/1.1 302 Found\r\nLocation: " + target.Url("/elsewhere") +
                       "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  HTTPCOMM http;
  EXPECT_FALSE(http.get(server.Url("/moved"), {}));
  EXPECT_EQ(http.http_code, 302);
  EXPECT_TRUE(target.Requests().empty());
}

TEST(TransportWireTest, ReplyWithoutStatusLineFails) {
  RawHttpServer server("this is not http\r\n\r\n");
  HTTPCOMM http;
  EXPECT_FALSE(http.get(server.Url("/garbage"), {}));
  EXPECT_EQ(http.http_code, 0);
}

}  // namespace
}  // namespace clienttest

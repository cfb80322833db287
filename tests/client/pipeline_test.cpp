// The client's request pipeline: local replies, reply judging, the request
// URL and its signature, the common fields, the file reader, and what the
// client keeps and reports.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <list>
#include <thread>

#include "vrixsdk/VRIX.h"
#include "vrix/urlcoder.h"
#include "vrix/vrix_signature.h"
#include "client_test_util.h"
#include "emulator_env.h"
#include "temp_dir.h"
#include "vrix_test_peer.h"

namespace clienttest {
namespace {

using vrixsdk::VRIX;
using vrixsdk::VRIXParams;
using vrixsdk::VRIXTestPeer;

class PipelineTest : public EmulatorTest {
 protected:
  // Queues one fault in the emulator for the next count requests. stall_ms is always 5000 and only
  // matters for stall faults.
  static void Script(vrixemu::FaultKind kind, int status = 500, const std::string& body = "",
                     int count = 1) {
    vrixemu::Fault f;
    f.kind = kind;
    f.status = status;
    f.body = body;
    f.stall_ms = 5000;
    f.count = count;
    Emu().AddFault(f);
  }
};

TEST(LocalReplyTest, CompactObjectOfCodeAndMessageWithOneLineFeed) {
  struct Case {
    int32_t code;
    std::string message;
    std::string text;
  } cases[] = {
      {-29494, "bucketId is null", "{\"code\":-29494,\"message\":\"bucketId is null\"}\n"},
      {0, "", "{\"code\":0,\"message\":\"\"}\n"},
      {INT32_MIN, "x", "{\"code\":-2147483648,\"message\":\"x\"}\n"},
      {7, "q\"b\\n\nt\t", "{\"code\":7,\"message\":\"q\\\"b\\\\n\\nt\\t\"}\n"},
      {1, std::string("\x01", 1), "{\"code\":1,\"message\":\"\\u0001\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(VRIXTestPeer::getJson(c.code, c.message), c.text);
  }
}

// checkResultJson succeeds for an object whose code is missing, null or 0, and for a top-level
// null. Comments are accepted. A refused reply that parses and carries an integer code stays as it
// was. Text that does not parse becomes the decode reply. A reply of another shape becomes the
// malformed reply: a non-object, or a code that is a string, bool, fraction, array, object or as
// wide as 2^32.
TEST(ReplyJudgingTest, CodeZeroSucceedsAndOddRepliesBecomeLocalReplies) {
  const std::string kDecode = LocalReply(-28997, "json decode error");
  const std::string kMalformed = LocalReply(-28997, "malformed reply");
  // Nesting 5000 deep must be refused without a crash; either local reply is accepted.
  std::string deep(5000, '[');
  deep += std::string(5000, ']');
  struct Case {
    std::string reply;
    bool ok;
    std::string after;  // "" : the reply stays as it was
  } cases[] = {
      {"{}", true, ""},
      {"null", true, ""},
      {"{\"code\":0,\"msg\":\"ok\",\"data\":{\"files\":[]}}", true, ""},
      {"{\"code\":null}", true, ""},
      {"/* note */ {\"code\":0} // trailing", true, ""},
      {"{\"code\":-1}", false, ""},
      {"{\"code\":30001,\"msg\":\"not found\"}", false, ""},
      {"", false, kDecode},
      {"not json", false, kDecode},
      {"{\"code\":", false, kDecode},
      {"[1,2]", false, kMalformed},
      {"5", false, kMalformed},
      {"\"text\"", false, kMalformed},
      {"true", false, kMalformed},
      {"{\"code\":\"0\"}", false, kMalformed},
      {"{\"code\":true}", false, kMalformed},
      {"{\"code\":0.5}", false, kMalformed},
      {"{\"code\":4294967296}", false, kMalformed},
      {"{\"code\":[0]}", false, kMalformed},
      {"{\"code\":{}}", false, kMalformed},
      {deep, false, "?"},  // refused one way or the other, never a crash
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 60));
    std::string reply = c.reply;
    EXPECT_EQ(VRIXTestPeer::checkResultJson(reply), c.ok);
    if (c.after.empty()) {
      EXPECT_EQ(reply, c.reply);
    } else if (c.after != "?") {
      EXPECT_EQ(reply, c.after);
    } else {
      EXPECT_TRUE(reply == kDecode || reply == kMalformed) << reply;
    }
  }
}

// The timestamp is the current Unix time in decimal without a leading zero, read between the two
// time() calls. It lives in a buffer per thread: the same pointer on this thread, a different one
// on another.
TEST(TimestampTest, CurrentUnixTimeInDecimalOneBufferPerThread) {
  const long long before = static_cast<long long>(std::time(nullptr));
  const char* text = VRIXTestPeer::get_timestamp();
  const long long after = static_cast<long long>(std::time(nullptr));
  ASSERT_NE(text, nullptr);
  const std::string s = text;
  ASSERT_FALSE(s.empty());
  EXPECT_NE(s[0], '0');
  EXPECT_EQ(s.find_first_not_of("0123456789"), std::string::npos) << s;
  const long long value = std::atoll(s.c_str());
  EXPECT_GE(value, before);
  EXPECT_LE(value, after);
  // The same buffer on one thread, another one on another thread.
  EXPECT_EQ(VRIXTestPeer::get_timestamp(), text);
  const char* other = nullptr;
  std::thread([&] { other = VRIXTestPeer::get_timestamp(); }).join();
  EXPECT_NE(other, text);
}

// ReadFile(path, data, offset, length) returns the number of bytes read. A length of 0 reads to
// the end of the file, and a length past the end is cut short: offset 8, length 5 gives "89" and
// 2. An offset at or past the end gives 0, and a negative offset or length gives -1; in both cases
// data is not touched.
TEST(ReadFileTest, PiecesOfATenByteFile) {
  vrixtest::TempDir dir;
  const std::string path = dir.WriteFile("ten", "0123456789");
  const std::string kUntouched = "untouched";
  struct Case {
    int32_t offset, length, result;
    std::string data;
  } cases[] = {
      {0, 0, 10, "0123456789"}, {4, 3, 3, "456"},     {8, 5, 2, "89"},
      {9, 0, 1, "9"},           {0, 100, 10, "0123456789"},
      {10, 0, 0, kUntouched},   {12, 4, 0, kUntouched}, {INT32_MAX, 1, 0, kUntouched},
      {-1, 0, -1, kUntouched},  {0, -1, -1, kUntouched}, {INT32_MIN, 5, -1, kUntouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " length " << c.length);
    // Data starts as a marker, so the cases that must leave it alone can be seen.
    std::string data = kUntouched;
    EXPECT_EQ(VRIXTestPeer::ReadFile(path, data, c.offset, c.length), c.result);
    EXPECT_EQ(data, c.data);
  }
}

TEST(ReadFileTest, UnreadableEmptyAndOversizedFiles) {
  vrixtest::TempDir dir;
  std::string data = "keep";
  // A file that cannot be opened gives -2 and leaves data alone; checkFile is false for it.
  EXPECT_EQ(VRIXTestPeer::ReadFile(dir.path() + "/missing", data, 0, 0), -2);
  EXPECT_EQ(data, "keep");
  EXPECT_FALSE(VRIXTestPeer::checkFile(dir.path() + "/missing"));

  const std::string empty = dir.WriteFile("empty", "");
  // An empty file reads 0 bytes and leaves data as it was, yet checkFile accepts it.
  EXPECT_EQ(VRIXTestPeer::ReadFile(empty, data, 0, 0), 0);
  EXPECT_EQ(data, "keep");
  EXPECT_TRUE(VRIXTestPeer::checkFile(empty));

  // A directory opens on Linux but cannot be read as a file.
  EXPECT_LT(VRIXTestPeer::ReadFile(dir.path(), data, 0, 0), 0);

  // 2 GiB (sparse, so it costs no disk): beyond the reader's signed 32-bit
  // range, refused instead of read at a wrapped length.
  const std::string big = dir.WriteFile("big", "");
  // A sparse file of exactly 2^31 bytes is refused with -3, even for a 16-byte read at offset 0.
  ASSERT_EQ(::truncate(big.c_str(), 2147483648LL), 0);
  EXPECT_EQ(VRIXTestPeer::ReadFile(big, data, 0, 16), -3);
  EXPECT_EQ(data, "keep");
  // One byte less, 2^31 - 1, is accepted: from offset 2147483640 the last 7 bytes, all zero, are
  // read.
  ASSERT_EQ(::truncate(big.c_str(), 2147483647LL), 0);
  EXPECT_EQ(VRIXTestPeer::ReadFile(big, data, 2147483640, 0), 7);
  EXPECT_EQ(data, std::string(7, '\0'));

  // Skipped for root, whom mode 0 would not stop.
  if (::geteuid() != 0) {  // root reads everything
    const std::string locked = dir.WriteFile("locked", "x");
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    // Mode 0 makes the open fail, which gives -2 as for a missing file.
    EXPECT_EQ(VRIXTestPeer::ReadFile(locked, data, 0, 0), -2);
    EXPECT_FALSE(VRIXTestPeer::checkFile(locked));
  }
}

// getPartialRequiredParam copies bucketId, then path, from in to out and ignores other fields such
// as x. At the first missing field it returns false with that field's reply, keeping what it
// already copied. An existing bucketId in out is kept, not overwritten. The message changes only
// on failure.
TEST(PartialRequiredParamTest, CopiesBucketThenPath) {
  const std::string kBucket = LocalReply(-29494, "bucketId is null");
  const std::string kPath = LocalReply(-29491, "path is null");
  struct Case {
    VRIXParams in, out_before;
    bool ok;
    VRIXParams out_after;
    std::string message;
  } cases[] = {
      {{{"bucketId", "b"}, {"path", "/p"}, {"x", "1"}}, {}, true,
       {{"bucketId", "b"}, {"path", "/p"}}, "unchanged"},
      {{{"path", "/p"}}, {}, false, {}, kBucket},
      {{{"bucketId", "b"}}, {}, false, {{"bucketId", "b"}}, kPath},
      {{{"bucketId", "b"}, {"path", "/p"}}, {{"bucketId", "old"}}, true,
       {{"bucketId", "old"}, {"path", "/p"}}, "unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    VRIXParams out = c.out_before;
    std::string message = "unchanged";
    EXPECT_EQ(VRIXTestPeer::getPartialRequiredParam(c.in, out, message), c.ok);
    EXPECT_EQ(out, c.out_after);
    EXPECT_EQ(message, c.message);
  }
}

// The expected URL comes from the test's own oracle: fields in name order, values percent-encoded,
// then sign over the fields, the API path and the key. The fixed time keeps that sign
// reproducible.
TEST_F(PipelineTest, ExactUrlWithFieldsInNameOrderValuesEncodedAndSignLast) {
  for (const Account* account : {&kPlain, &kWithSecretId}) {
    SCOPED_TRACE(account->id);
    Emu().ClearLog();
    // The directory must exist for LISTFILE to succeed on this path.
    Emu().MakeDir(kOpenBucket, "/a b/\xc3\xbc&=+%~x");
    auto client = Client(*account);
    VRIXParams param = {{"bucketId", kOpenBucket},
                        {"path", "/a b/\xc3\xbc&=+%~x"},
                        {"marker", "m/1"},
                        {"time", "1400000000"}};
    std::string response;
    EXPECT_TRUE(client->LISTFILE(response, param)) << response;

    Fields fields = {{"accessId", account->id},
                     {"bucketId", kOpenBucket},
                     {"marker", "m/1"},
                     {"path", "/a b/\xc3\xbc&=+%~x"},
                     {"sdk", "VRIX_CPP_SDK_V1.4"},
                     {"time", "1400000000"}};
    if (*account->secret_id) fields["secretId"] = account->secret_id;
    const std::string expected = "http://" + EmuHost() + "/api/vrix_list_file?" +
                                 OracleQuery(fields) + "sign=" +
                                 OracleRequestSign(fields, "/api/vrix_list_file", account->key);
    EXPECT_EQ(client->GetUrl(), expected);
    // Spot check of the encoding: only letters and digits stay as they are; even '/' and '~' are
    // encoded.
    EXPECT_NE(expected.find("path=%2Fa%20b%2F%C3%BC%26%3D%2B%25%7Ex&"), std::string::npos);

    std::vector<std::string> names;
    for (const auto& p : QueryPairs(client->GetUrl())) names.push_back(p.first);
    std::vector<std::string> order = {"accessId", "bucketId", "marker", "path", "sdk"};
    if (*account->secret_id) order.push_back("secretId");
    order.push_back("time");
    order.push_back("sign");
    EXPECT_EQ(names, order);

    // What reached the server is that URL.
    const auto requests = Emu().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ("http://" + EmuHost() + requests[0].target, expected);
    EXPECT_EQ(requests[0].method, "GET");
    // The emulator checked the signature and judged the request ok.
    EXPECT_EQ(requests[0].verdict, "ok");
  }
}

// The request is signed in one pass over the fields in the map's order; the
// spelled-out signature sorts a list of them. Both must agree also for names
// with bytes of 0x80 and above, which a signed comparison would put first.
TEST_F(PipelineTest, OnePassSignatureMatchesTheSortedListForNamesOfAnyBytes) {
  auto client = Client(kWithSecretId);
  // Names with bytes 0x7f, 0xc3 and 0xff, plus an upper-case name, test the ordering that both
  // signing paths must share.
  VRIXParams param = {{"bucketId", kOpenBucket}, {"path", "/"},       {"\xc3\xbc", "1"},
                      {"Z", "2"},               {"a\x7f", "3 4"},   {"\xff", "/&="}};
  std::string response;
  client->LISTFILE(response, param);  // the reply does not matter, the URL does
  const std::string url = client->GetUrl();
  std::list<vrixsdk::VRIXParamItem> items;
  std::string sign;
  for (const auto& [name, value] : QueryPairs(url)) {
    if (name == "sign") {
      sign = value;
    } else {
      // push_front reverses the URL's order, so MakeSignature must sort for itself. Values are
      // decoded because the signature covers the raw values.
      items.push_front(vrixsdk::VRIXParamItem{name, vrixsdk::DecodeURL(value)});  // any order will do
    }
  }
  // The six given fields plus accessId, sdk, secretId and time make ten.
  ASSERT_EQ(items.size(), 10u) << url;  // six given, accessId, sdk, secretId, time
  ASSERT_FALSE(sign.empty()) << url;
  EXPECT_EQ(sign, vrixsdk::Signature::MakeSignature(items, "/api/vrix_list_file", kWithSecretId.key));
}

// With no HOST entry, and with an empty one, the Host header is the build default; a non-empty
// HOST entry is sent as it stands.
TEST_F(PipelineTest, HostHeaderIsTheDefaultHostOrTheHostEntry) {
  auto client = Client(kPlain);
  VRIXParams param = {{"bucketId", kOpenBucket}, {"path", "/"}};
  std::string response;
  ASSERT_TRUE(client->LISTFILE(response, param)) << response;
  client->httpHeader_["HOST"] = "";
  ASSERT_TRUE(client->LISTFILE(response, param)) << response;
  client->httpHeader_["HOST"] = "named.example:8";
  client->httpHeader_["TimeOut"] = "20";
  ASSERT_TRUE(client->LISTFILE(response, param)) << response;
  const auto requests = Emu().Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].host, BUILD_DEFAULT_API_HOST);
  EXPECT_EQ(requests[1].host, BUILD_DEFAULT_API_HOST);
  EXPECT_EQ(requests[2].host, "named.example:8");
  // The URL is built from host_, never from the Host header's value.
  EXPECT_EQ(client->GetUrl().rfind("http://" + EmuHost() + "/", 0), 0u);
  // SetHost's value stays in host_, unaffected by the header map.
  EXPECT_EQ(client->host_, EmuHost());
}

TEST_F(PipelineTest, CommonFieldsJoinTheCallersMapWithoutReplacing) {
  auto client = Client(kWithSecretId);
  VRIXParams param = {{"bucketId", kOpenBucket}, {"path", "/"}, {"sdk", "caller-sdk"}};
  std::string response;
  const long long before = static_cast<long long>(std::time(nullptr));
  ASSERT_TRUE(client->LISTFILE(response, param)) << response;
  // Three given fields plus accessId, secretId and time make six; sdk was already there, so it is
  // not added again.
  ASSERT_EQ(param.size(), 6u);
  EXPECT_EQ(param["accessId"], kWithSecretId.id);
  EXPECT_EQ(param["secretId"], kWithSecretId.secret_id);
  EXPECT_EQ(param["sdk"], "caller-sdk");  // the caller's value wins
  EXPECT_EQ(QueryValue(client->GetUrl(), "sdk"), "caller-sdk");
  const std::string first_time = param["time"];
  EXPECT_GE(std::atoll(first_time.c_str()), before);

  // Once the clock has moved on, the same map still carries the first time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::to_string(std::time(nullptr)) == first_time &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_NE(std::to_string(std::time(nullptr)), first_time);
  ASSERT_TRUE(client->LISTFILE(response, param)) << response;
  // The time already in the map is reused, not refreshed, so a reused map carries its first time.
  EXPECT_EQ(QueryValue(client->GetUrl(), "time"), first_time);
  EXPECT_EQ(param["time"], first_time);
  EXPECT_EQ(param.size(), 6u);
}

// Any status but 200 becomes "http server error", even 201 or 204 with a good body. An empty or
// unparsable 200 becomes the decode reply, and a JSON array the malformed reply.
TEST_F(PipelineTest, FailuresBecomeLocalRepliesAndFalse) {
  const std::string kHttp = LocalReply(-28997, "http server error");
  const std::string kDecode = LocalReply(-28997, "json decode error");
  using vrixemu::FaultKind;
  struct Case {
    const char* what;
    FaultKind kind;
    int status;
    std::string body;
    std::string reply;
    int count = 1;
  } cases[] = {
      {"201", FaultKind::kStatus, 201, "{\"code\":0}", kHttp},
      {"204", FaultKind::kStatus, 204, "", kHttp},
      {"301", FaultKind::kStatus, 301, "{\"code\":0}", kHttp},
      {"500", FaultKind::kStatus, 500, "{\"code\":0}", kHttp},
      {"not json", FaultKind::kNonJson, 200, "", kDecode},
      {"empty 200", FaultKind::kStatus, 200, "", kDecode},
      {"array 200", FaultKind::kStatus, 200, "[]", LocalReply(-28997, "malformed reply")},
      // libcurl sends a request once more on a fresh connection when a
      // kept-alive one closes before any reply: both are dropped.
      {"dropped", FaultKind::kDrop, 0, "", kHttp, 2},
  };
  // One client for all cases; after each case no fault may be left pending, so each fault met
  // exactly the requests it was scripted for.
  auto client = Client(kPlain);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script(c.kind, c.status, c.body, c.count);
    VRIXParams param = {{"bucketId", kOpenBucket}, {"path", "/"}};
    std::string response = "previous";
    EXPECT_FALSE(client->LISTFILE(response, param));
    EXPECT_EQ(response, c.reply);
    EXPECT_TRUE(Emu().PendingFaults().empty());
  }
  // The service's own refusal comes back unchanged.
  vrixemu::Fault code;
  code.kind = FaultKind::kCode;
  code.code = 30001;
  code.msg = "no such object";
  Emu().AddFault(code);
  VRIXParams param = {{"bucketId", kOpenBucket}, {"path", "/"}};
  std::string response;
  EXPECT_FALSE(client->LISTFILE(response, param));
  EXPECT_NE(response.find("30001"), std::string::npos) << response;
  EXPECT_NE(response.find("no such object"), std::string::npos) << response;
  // The service's refusal keeps its own text, which has no "message" key; that key belongs to
  // local replies.
  EXPECT_EQ(response.find("message"), std::string::npos) << response;
}

// Gathers every text the client returns or sends: responses, the URL, the download map's values,
// the error message, and each request's target and body. The key must appear in none, neither raw
// nor percent-encoded.
TEST_F(PipelineTest, TheSecretKeyIsNeverSentKeptOrReported) {
  for (const Account* account : {&kPlain, &kWithSecretId}) {
    SCOPED_TRACE(account->id);
    Emu().ClearLog();
    auto client = Client(*account);
    std::vector<std::string> seen;
    std::string response;
    VRIXParams ok = {{"bucketId", kSignedBucket}, {"path", "/"}};
    EXPECT_TRUE(client->LISTFILE(response, ok));
    seen.push_back(response);
    seen.push_back(client->GetUrl());
    Script(vrixemu::FaultKind::kStatus, 500, "x");
    EXPECT_FALSE(client->GETBUCKET(response, ok));
    seen.push_back(response);
    VRIXParams refused;
    EXPECT_FALSE(client->MKDIR(response, refused));
    seen.push_back(response);
    VRIXParams down = {{"bucketId", kSignedBucket}, {"path", "/a.txt"}};
    EXPECT_TRUE(client->GETDownLoadUrl(response, down)) << response;
    seen.push_back(response);
    for (const auto& entry : down) seen.push_back(entry.second);
    seen.push_back(client->GetErrMsg());
    // The error message must not be empty, so searching it means something.
    EXPECT_FALSE(client->GetErrMsg().empty());
    for (const auto& r : Emu().Requests()) {
      seen.push_back(r.target);
      seen.push_back(r.body);
    }
    for (const std::string& text : seen) {
      EXPECT_EQ(text.find(account->key), std::string::npos) << text;
      EXPECT_EQ(text.find(PercentEncode(account->key)), std::string::npos) << text;
    }
  }
}

TEST_F(PipelineTest, AnUnusableHostIsNeverSentAndTheNextUsableOneIs) {
  // Hosts with a path and query, a port out of range, a space, and a fragment.
  const std::string hosts[] = {EmuHost() + "/evil?x=", "127.0.0.1:99999", "bad host",
                               "127.0.0.1:1#frag"};
  for (const std::string& host : hosts) {
    SCOPED_TRACE(host);
    Emu().ClearLog();
    auto client = Client(kPlain);
    client->SetHost(host);
    VRIXParams list = {{"bucketId", kOpenBucket}, {"path", "/"}};
    VRIXParams upload = {{"bucketId", kOpenBucket}, {"path", "/h.bin"}, {"vrixFile", "v"}};
    std::string response;
    EXPECT_FALSE(client->LISTFILE(response, list));
    EXPECT_EQ(response, LocalReply(-28997, "http server error"));
    // Such a host is refused before any transfer, with curl code 2 and an error that begins with
    // the host; uploads are refused the same way.
    EXPECT_EQ(client->LastTransfer().curl_code, 2);  // CURLE_FAILED_INIT: refused before any transfer
    EXPECT_EQ(client->LastTransfer().error.rfind("unusable API host [", 0), 0u)
        << client->LastTransfer().error;
    EXPECT_FALSE(client->UPLOADCONTENT(response, upload, "body"));
    EXPECT_EQ(response, LocalReply(-28997, "http server error"));
    EXPECT_EQ(client->LastTransfer().curl_code, 2);
    EXPECT_TRUE(Emu().Requests().empty());

    // The refusal belongs to those requests only.
    client->SetHost(EmuHost());
    list = {{"bucketId", kOpenBucket}, {"path", "/"}};
    EXPECT_TRUE(client->LISTFILE(response, list)) << response;
    EXPECT_EQ(client->LastTransfer().curl_code, 0);
    EXPECT_TRUE(client->LastTransfer().error.empty());
    EXPECT_EQ(Emu().Requests().size(), 1u);
  }
}

// Each thread has its own client, and odd threads use the account with a secret id. A call counts
// only if its URL carries that thread's own accessId, which catches fields leaking between
// clients. Each thread writes only its own slot of successes.
TEST_F(PipelineTest, ClientsOnSeveralThreadsAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kRequests = 20;
  std::vector<int> successes(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &successes] {
      const Account& account = (t % 2) ? kWithSecretId : kPlain;
      VRIX client(account.id, account.key, account.secret_id);
      client.SetHost(EmuHost());
      for (int i = 0; i < kRequests; ++i) {
        VRIXParams param = {{"bucketId", kOpenBucket}, {"path", "/"}};
        std::string response;
        if (client.LISTFILE(response, param) &&
            QueryValue(client.GetUrl(), "accessId") == account.id)
          ++successes[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(successes[t], kRequests) << "thread " << t;
}

}  // namespace
}  // namespace clienttest

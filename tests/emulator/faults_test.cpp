// Scripted and random faults: each kind does what it says, matching is by
// api, bucket, normalised path and marker, and pending faults run out as
// they are met. Also the control endpoints and the request log.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "emu_fixture.h"

namespace emutest {
namespace {

using vrixemu::Fault;
using vrixemu::FaultKind;

// curl result codes seen by the client.
constexpr int kCurlGotNothing = 52;
constexpr int kCurlTimedOut = 28;

class FaultsTest : public EmulatorTest {
 protected:
  void Seed() override {
    emu_->PutFile("b", "/a/x", "x");
    emu_->PutFile("b", "/c/y", "y");
  }
  std::string ListTarget(const std::string& path, const std::string& marker = "",
                         const emuclient::Account& account = kAlice) {
    std::map<std::string, std::string> f = {{"bucketId", "b"}, {"path", path}};
    if (!marker.empty()) f["marker"] = marker;
    return emuclient::SignedTarget("/api/vrix_list_file", f, account);
  }
  emuclient::HttpResult Fetch(const std::string& target, long timeout_ms = 10000) {
    emuclient::HttpOptions o;
    o.timeout_ms = timeout_ms;
    return emuclient::Get(Url(target), o);
  }
};

Fault Make(FaultKind kind) {
  Fault f;
  f.api = "/api/vrix_list_file";
  f.kind = kind;
  return f;
}

TEST_F(FaultsTest, EachKindDoesWhatItSays) {
  struct Row {
    const char* name;
    Fault fault;
    long status;       // expected HTTP status (0: none)
    int curl_code;     // expected curl result
    std::string body;  // expected body, unless "*"
  };
  auto status = [](int code, const std::string& body) {
    Fault f = Make(FaultKind::kStatus);
    f.status = code;
    f.body = body;
    return f;
  };
  Fault code = Make(FaultKind::kCode);
  code.code = 77;
  code.msg = "nope";
  Fault stall = Make(FaultKind::kStall);  // holds for an hour by default
  std::vector<Row> rows = {
      {"status 500", status(500, "boom"), 500, 0, "boom"},
      {"status 503", status(503, ""), 503, 0, ""},
      {"status 200 empty", status(200, ""), 200, 0, ""},
      {"status 200 array", status(200, "[1,2]"), 200, 0, "[1,2]"},
      {"status 201", status(201, "{\"code\":0}"), 201, 0, "{\"code\":0}"},
      {"status 204", status(204, ""), 204, 0, ""},
      {"status 301", status(301, "moved"), 301, 0, "moved"},
      {"code", code, 200, 0, "{\"code\":77,\"msg\":\"nope\"}"},
      {"nonjson", Make(FaultKind::kNonJson), 200, 0, "*"},
      {"drop", Make(FaultKind::kDrop), 0, kCurlGotNothing, ""},
      {"stall", stall, 0, kCurlTimedOut, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    emu_->AddFault(r.fault);
    ASSERT_EQ(emu_->PendingFaults().size(), 1u);
    emuclient::HttpResult got = Fetch(ListTarget("/"), 500);
    EXPECT_EQ(got.status, r.status);
    EXPECT_EQ(got.curl_code, r.curl_code) << got.error;
    if (r.body == "*") {
      EXPECT_FALSE(got.body.empty());
      EXPECT_TRUE(ParseJson(got.body).isNull()) << got.body;
    } else {
      EXPECT_EQ(got.body, r.body);
    }
    EXPECT_TRUE(emu_->PendingFaults().empty());
    // The fault is used up: the same request now succeeds.
    emuclient::HttpResult after = Fetch(ListTarget("/"));
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(ParseJson(after.body)["code"], 0);
  }
}

TEST_F(FaultsTest, MatchingByPathMarkerAndBucketAndCounting) {
  Fault f = Make(FaultKind::kCode);
  f.bucket = "b";
  f.path = "/a/";   // compared in normal form
  f.marker = "";    // only requests without a marker
  f.count = 2;
  emu_->AddFault(f);
  Fault marked = Make(FaultKind::kStatus);
  marked.status = 503;
  marked.marker = "x";
  emu_->AddFault(marked);

  EXPECT_EQ(Fetch(ListTarget("/c")).status, 200);
  EXPECT_EQ(ParseJson(Fetch(ListTarget("/c")).body)["code"], 0);          // other path
  EXPECT_EQ(ParseJson(Fetch(ListTarget("/a", "m")).body)["code"], 0);     // has a marker
  EXPECT_EQ(ParseJson(Fetch(ListTarget("//a")).body)["code"], -1);        // met, 1 left
  ASSERT_EQ(emu_->PendingFaults().size(), 2u);
  EXPECT_EQ(emu_->PendingFaults()[0].count, 1);
  EXPECT_EQ(ParseJson(Fetch(ListTarget("/a/")).body)["code"], -1);        // met, none left
  EXPECT_EQ(ParseJson(Fetch(ListTarget("/a")).body)["code"], 0);
  ASSERT_EQ(emu_->PendingFaults().size(), 1u);
  EXPECT_EQ(Fetch(ListTarget("/c", "x")).status, 503);
  EXPECT_TRUE(emu_->PendingFaults().empty());
}

TEST_F(FaultsTest, FaultsComeBeforeTheSignatureCheck) {
  emu_->AddFault(Make(FaultKind::kCode));
  emuclient::Account wrong{kAlice.access_id, "wrong", ""};
  Json::Value reply = ParseJson(Fetch(ListTarget("/", "", wrong)).body);
  EXPECT_EQ(reply["msg"], "injected fault");
  EXPECT_EQ(ParseJson(Fetch(ListTarget("/", "", wrong)).body)["msg"], "signature mismatch");
}

TEST_F(FaultsTest, AStallShorterThanTheClientTimeoutIsASlowReply) {
  Fault f = Make(FaultKind::kStall);
  f.stall_ms = 50;
  emu_->AddFault(f);
  emuclient::HttpResult r = Fetch(ListTarget("/"), 10000);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(ParseJson(r.body)["code"], 0);
}

TEST_F(FaultsTest, StopEndsAStallPromptly) {
  Fault f = Make(FaultKind::kStall);
  emu_->AddFault(f);
  emuclient::HttpResult result;
  std::thread client([&] { result = Fetch(ListTarget("/"), 60000); });
  // Wait until the stalled request has reached the emulator.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (emu_->PendingFaults().size() == 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_TRUE(emu_->PendingFaults().empty());
  auto start = std::chrono::steady_clock::now();
  emu_->Stop();
  client.join();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(result.status, 0);
}

TEST_F(FaultsTest, DownloadsCanBeFaultedToo) {
  Fault f;
  f.api = "download";
  f.path = "/a/x";
  f.kind = FaultKind::kStatus;
  f.status = 500;
  emu_->AddFault(f);
  const std::string url = emuclient::DownloadTarget(kAlice, "b", "/a/x", false);
  EXPECT_EQ(Fetch(url).status, 500);
  EXPECT_EQ(Fetch(url).body, "x");
}

class RandomFaultsTest : public FaultsTest {
 protected:
  vrixemu::Options MakeOptions() override {
    vrixemu::Options o;
    o.time_window_seconds = 0;  // the test client signs with a preset time
    o.random_faults.probability = 0.5;
    o.random_faults.kinds = {FaultKind::kCode, FaultKind::kStatus};
    o.random_faults.statuses = {0, 503};
    o.random_faults.seed = 42;
    return o;
  }
};

TEST_F(RandomFaultsTest, SeededFaultsRepeatAndMixWithSuccesses) {
  auto outcomes = [&](vrixemu::Emulator& emu) {
    std::string seen;
    for (int i = 0; i < 60; ++i) {
      emuclient::HttpResult r =
          emuclient::Get("http://" + emu.HostPort() + ListTarget("/"));
      if (r.status == 503) {
        seen += 'S';
      } else if (ParseJson(r.body)["code"].asInt() == -1) {
        seen += 'C';
      } else {
        EXPECT_EQ(ParseJson(r.body)["code"], 0);
        seen += '.';
      }
    }
    return seen;
  };
  std::string first = outcomes(*emu_);
  vrixemu::Emulator twin(MakeOptions());
  twin.AddAccount(kAlice.access_id, kAlice.secret_key);
  twin.PutFile("b", "/a/x", "x");
  twin.Start();
  EXPECT_EQ(outcomes(twin), first);
  for (char kind : {'S', 'C', '.'}) {
    EXPECT_NE(first.find(kind), std::string::npos) << first;
  }
}

TEST_F(FaultsTest, ControlEndpointsAddListAndClearFaults) {
  const std::string faults_url = Url("/_emu/faults");
  emuclient::HttpResult added = emuclient::Post(
      faults_url,
      R"([{"api":"/api/vrix_list_file","path":"/a","kind":"status","status":503,"count":2},
          {"kind":"drop","marker":""}])");
  ASSERT_EQ(added.status, 200) << added.body;
  EXPECT_EQ(ParseJson(added.body)["data"]["added"], 2);
  std::vector<Fault> pending = emu_->PendingFaults();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].status, 503);
  EXPECT_EQ(pending[0].count, 2);
  EXPECT_EQ(pending[0].path, std::optional<std::string>("/a"));
  EXPECT_EQ(pending[1].kind, FaultKind::kDrop);
  EXPECT_EQ(pending[1].marker, std::optional<std::string>(""));
  EXPECT_FALSE(pending[1].path.has_value());

  Json::Value listed = ParseJson(emuclient::Get(faults_url).body);
  ASSERT_TRUE(listed.isArray());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["kind"], "status");
  EXPECT_EQ(listed[1]["kind"], "drop");
  EXPECT_TRUE(listed[1]["path"].isNull());

  for (const char* bad : {"{", R"({"kind":"boom"})", R"({"colour":1})", R"([{"count":0}])",
                          R"({"status":"500"})"}) {
    SCOPED_TRACE(bad);
    emuclient::HttpResult r = emuclient::Post(faults_url, bad);
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(ParseJson(r.body)["code"].asInt(), 0);
  }
  EXPECT_EQ(emu_->PendingFaults().size(), 2u);  // nothing added by bad bodies

  EXPECT_EQ(emuclient::Send("DELETE", faults_url, "").status, 200);
  EXPECT_TRUE(emu_->PendingFaults().empty());
  EXPECT_EQ(emuclient::Get(Url("/_emu/health")).body, "ok");
  EXPECT_EQ(emuclient::Get(Url("/_emu/nothing")).status, 404);
  EXPECT_EQ(emu_->RequestCount(), 0u);  // control requests are not counted
}

TEST_F(FaultsTest, RequestLogLinesAndRecordedRequests) {
  emuclient::HttpOptions o;
  o.host_header = "api.vrix.example";
  emuclient::Get(Url(ListTarget("/a/")), o);
  emuclient::Get(Url(ListTarget("/", "", emuclient::Account{"10001", "bad", ""})));
  Fault f = Make(FaultKind::kDrop);
  emu_->AddFault(f);
  Fetch(ListTarget("/"));

  std::vector<std::string> lines = emu_->RequestLog();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "GET /api/vrix_list_file accessId=10001&bucketId=b&path=/a/"
            "&sdk=VRIX_emutest_SDK_V1.4&time=1400000000 ok");
  EXPECT_NE(lines[1].find(" signature mismatch"), std::string::npos);
  EXPECT_NE(lines[2].find(" fault drop"), std::string::npos);
  for (const std::string& l : lines) EXPECT_EQ(l.find("sign="), std::string::npos) << l;

  std::vector<vrixemu::RecordedRequest> sent = emu_->Requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].target, ListTarget("/a/"));  // raw, undecoded
  EXPECT_NE(sent[0].target.find("path=%2Fa%2F&"), std::string::npos);
  EXPECT_EQ(sent[0].version, "HTTP/1.1");
  EXPECT_EQ(sent[0].host, "api.vrix.example");
  EXPECT_EQ(sent[0].verdict, "ok");
  EXPECT_EQ(emu_->RequestCount(), 3u);

  std::string text = emuclient::Get(Url("/_emu/log")).body;
  EXPECT_EQ(text, lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n");
  EXPECT_EQ(emuclient::Send("DELETE", Url("/_emu/log"), "").status, 200);
  EXPECT_TRUE(emu_->RequestLog().empty());
  EXPECT_TRUE(emu_->Requests().empty());
}

}  // namespace
}  // namespace emutest

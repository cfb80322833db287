// The server itself: many keep-alive connections at once, a blocked request
// that holds up nobody else, very long request targets, binding errors, and
// the request log's arrival times.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "emu_fixture.h"

namespace emutest {
namespace {

class ServerTest : public EmulatorTest {
 protected:
  void Seed() override { emu_->PutFile("b", "/slow/x", "x"); emu_->PutFile("b", "/fast/y", "y"); }
  std::string ListTarget(const std::string& path) {
    return emuclient::SignedTarget("/api/vrix_list_file", {{"bucketId", "b"}, {"path", path}},
                                   kAlice);
  }
};

TEST_F(ServerTest, SixtyFourKeepAliveConnectionsAreServedAtOnce) {
  constexpr int kClients = 64;
  constexpr int kRounds = 3;
  const int latency_ms = 300;
  emu_->SetLatencyMs(latency_ms);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&] {
      emuclient::Connection conn;  // one connection, several requests
      for (int round = 0; round < kRounds; ++round) {
        emuclient::HttpResult r = conn.Get(Url(ListTarget("/")));
        if (r.status == 200 && ParseJson(r.body)["code"].asInt() == 0) ++good;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(good.load(), kClients * kRounds);
  // One after another they would need 64 * 3 * 300 ms = 57.6 s.
  EXPECT_LT(took, std::chrono::milliseconds(kRounds * latency_ms * 8));
}

TEST_F(ServerTest, AStalledRequestHoldsUpNoOtherConnection) {
  vrixemu::Fault f;
  f.kind = vrixemu::FaultKind::kStall;
  f.path = "/slow";
  emu_->AddFault(f);
  std::atomic<bool> slow_done{false};
  emuclient::HttpResult slow;
  std::thread t([&] {
    emuclient::HttpOptions o;
    o.timeout_ms = 60000;
    slow = emuclient::Get(Url(ListTarget("/slow")), o);
    slow_done = true;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!emu_->PendingFaults().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_TRUE(emu_->PendingFaults().empty());
  for (int i = 0; i < 5; ++i) {
    emuclient::HttpResult fast = emuclient::Get(Url(ListTarget("/fast")));
    EXPECT_EQ(fast.status, 200);
    EXPECT_EQ(ParseJson(fast.body)["data"]["files"][0]["name"], "y");
  }
  EXPECT_FALSE(slow_done.load());
  emu_->Stop();
  t.join();
  EXPECT_EQ(slow.status, 0);
}

TEST_F(ServerTest, StopIsPromptWithIdleKeepAliveConnectionsOpen) {
  std::vector<std::unique_ptr<emuclient::Connection>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<emuclient::Connection>());
    ASSERT_EQ(idle.back()->Get(Url(ListTarget("/fast"))).status, 200);
  }
  auto start = std::chrono::steady_clock::now();
  emu_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  emuclient::HttpOptions quick;
  quick.timeout_ms = 2000;
  EXPECT_EQ(idle[0]->Get(Url(ListTarget("/fast")), quick).status, 0);
}

TEST_F(ServerTest, RequestTargetsOfNearlyAMebibyteAndDeepTrees) {
  struct Row {
    const char* name;
    int levels;
    std::string component;
  } rows[] = {
      {"ten thousand levels", 10000, "d"},
      // libcurl sends request heads of at most 1 MiB; this target is close.
      {"nearly a mebibyte of target", 75000, "level-0009"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string deep;
    for (int i = 0; i < r.levels; ++i) deep += "/" + r.component;
    emu_->MakeDir("deep", deep);
    emu_->PutFile("deep", deep + "/leaf", "bottom");
    const std::string target = emuclient::SignedTarget(
        "/api/vrix_list_file", {{"bucketId", "deep"}, {"path", deep + "/"}}, kAlice);
    if (r.levels == 75000) {
      ASSERT_GT(target.size(), std::size_t{950000});
    }
    emuclient::HttpResult res = emuclient::Get(Url(target));
    ASSERT_EQ(res.status, 200) << res.error;
    Json::Value reply = ParseJson(res.body);
    ASSERT_EQ(reply["code"], 0) << reply["msg"];
    EXPECT_EQ(reply["data"]["files"][0]["name"], "leaf");
  }
}

TEST_F(ServerTest, StartIsIdempotentAndABusyPortThrows) {
  const int port = emu_->port();
  EXPECT_EQ(emu_->Start(), port);
  EXPECT_EQ(emu_->HostPort(), "127.0.0.1:" + std::to_string(port));
  vrixemu::Options o;
  o.port = port;
  vrixemu::Emulator second(o);
  EXPECT_THROW(second.Start(), std::runtime_error);
  vrixemu::Options bad;
  bad.listen = "not-an-address";
  vrixemu::Emulator third(bad);
  EXPECT_THROW(third.Start(), std::runtime_error);
}

TEST_F(ServerTest, ASmallerHeadLimitServesShortTargetsAndRefusesLongerOnes) {
  vrixemu::Options o;
  o.time_window_seconds = 0;
  o.max_request_head_bytes = 16 << 10;
  vrixemu::Emulator small(o);
  small.AddAccount(kAlice.access_id, kAlice.secret_key, kAlice.secret_id);
  struct Row {
    const char* name;
    std::size_t component_bytes;
    bool served;
  } rows[] = {
      {"short target", 8, true},
      {"nearly the limit", 15 << 10, true},
      // beyond the limit and the buffer's margin for the reply header
      {"eight times the limit", 128 << 10, false},
  };
  for (const Row& r : rows) {
    const std::string dir = "/" + std::string(r.component_bytes, 'd');
    small.PutFile("b", dir + "/leaf", "x");
  }
  small.Start();
  emuclient::Connection conn;  // kept alive across the rows, refused one included
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string dir = "/" + std::string(r.component_bytes, 'd');
    emuclient::HttpResult res = conn.Get("http://" + small.HostPort() + ListTarget(dir + "/"));
    if (r.served) {
      ASSERT_EQ(res.status, 200) << res.error;
      EXPECT_EQ(ParseJson(res.body)["data"]["files"][0]["name"], "leaf");
    } else {
      EXPECT_TRUE(res.status == 414 || res.status == 431) << res.status << " " << res.error;
    }
  }
  // A refused head leaves the server answering.
  EXPECT_EQ(emuclient::Get("http://" + small.HostPort() + ListTarget("/dddddddd/")).status, 200);
}

TEST_F(ServerTest, UnboundedLogIsBoundedByBytes) {
  vrixemu::Options o;
  o.log_max_bytes = 4096;
  vrixemu::Emulator small(o);
  small.AddAccount(kAlice.access_id, kAlice.secret_key);
  small.PutFile("b", "/x", "x");
  small.Start();
  for (int i = 0; i < 40; ++i) emuclient::Get("http://" + small.HostPort() + ListTarget("/"));
  EXPECT_EQ(small.RequestCount(), 40u);
  std::vector<std::string> lines = small.RequestLog();
  EXPECT_GT(lines.size(), 0u);
  EXPECT_LT(lines.size(), 40u);  // the oldest were dropped
}

TEST_F(ServerTest, TheLogKeepsWhenEachRequestArrivedNotWhenItWasAnswered) {
  constexpr auto kLatency = std::chrono::milliseconds(200);
  emu_->SetLatencyMs(static_cast<int>(kLatency.count()));
  std::vector<std::chrono::steady_clock::time_point> sent, answered;
  for (const char* path : {"/slow", "/fast"}) {
    sent.push_back(std::chrono::steady_clock::now());
    EXPECT_EQ(emuclient::Get(Url(ListTarget(path))).status, 200);
    answered.push_back(std::chrono::steady_clock::now());
  }
  std::vector<vrixemu::RecordedRequest> log = emu_->Requests();
  ASSERT_EQ(log.size(), 2u);
  for (std::size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(log[i].arrival, sent[i]);
    // The latency is spent after the request line came in.
    EXPECT_LE(log[i].arrival + kLatency, answered[i]);
  }
}

}  // namespace
}  // namespace emutest

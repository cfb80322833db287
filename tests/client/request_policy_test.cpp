// The request policy as the typed client uses it: which failures are tried
// again and which never are, Retry-After, the backoff's bounds, pacing under
// a fake clock, and cancellation of calls that wait.
#include <gtest/gtest.h>
#include <netdb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client_test_util.h"
#include "process.h"
#include "temp_dir.h"
#include "typed_client_fixture.h"
#include "vrix/client_impl.h"

namespace clienttest {
namespace {

using std::chrono::milliseconds;
using vrixemu::FaultKind;
using vrixsdk::Client;
using vrixsdk::ClientOptions;
using vrixsdk::Status;
using vrixsdk::StatusKind;

class RequestPolicyTest : public TypedClientTest {};

// ---- what is tried again

struct RetryRow {
  const char* name;
  std::function<void(RequestPolicyTest&)> script;  // faults on get_meta
  StatusKind kind;
  int tries;
  long http_status = 0;
};

TEST_F(RequestPolicyTest, WhatIsTriedAgain) {
  Emu().PutFile(bucket_, "/f.txt", "x");
  const auto status = [](int code, int count, const std::string& body = "{\"code\":0}") {
    return [code, count, body](RequestPolicyTest& t) {
      t.Script("/api/vrix_get_meta", FaultKind::kStatus, count, [&](vrixemu::Fault& f) {
        f.status = code;
        f.body = body;
      });
    };
  };
  const auto fault = [](FaultKind kind, int count) {
    return [kind, count](RequestPolicyTest& t) {
      t.Script("/api/vrix_get_meta", kind, count,
               [](vrixemu::Fault& f) { f.code = vrixsdk::kServiceCodeNotFound; });
    };
  };
  const RetryRow rows[] = {
      {"connection closed without a reply", fault(FaultKind::kDrop, 10), StatusKind::kTransport, 4},
      {"429", status(429, 10), StatusKind::kHttpStatus, 4, 429},
      {"500", status(500, 10), StatusKind::kHttpStatus, 4, 500},
      {"503", status(503, 10), StatusKind::kHttpStatus, 4, 503},
      {"599", status(599, 10), StatusKind::kHttpStatus, 4, 599},
      {"not JSON", fault(FaultKind::kNonJson, 10), StatusKind::kBadReply, 4},
      {"malformed", status(200, 10, "[1,2]"), StatusKind::kBadReply, 4},
      {"no usable attributes", status(200, 10, "{\"code\":0,\"data\":5}"), StatusKind::kBadReply, 4},
      {"a service code", fault(FaultKind::kCode, 10), StatusKind::kService, 1},
      {"404", status(404, 10), StatusKind::kHttpStatus, 1, 404},
      {"400", status(400, 10), StatusKind::kHttpStatus, 1, 400},
      {"two failures, then the reply", status(503, 2), StatusKind::kOk, 3},
  };
  for (const RetryRow& row : rows) {
    SCOPED_TRACE(row.name);
    Emu().ClearFaults();
    Emu().ClearLog();
    row.script(*this);
    // Three retries; a fresh client, so no failure meets a kept connection.
    TryCounter counter;
    auto client = NewClient([&](ClientOptions& o) { counter.Prepare(&o); });
    const Status status = client->Stat(bucket_, "/f.txt").status();
    EXPECT_EQ(status.kind(), row.kind) << status.ToString();
    EXPECT_EQ(status.http_status(), row.http_status);
    EXPECT_EQ(counter.tries(), row.tries);
    EXPECT_EQ(LogOf("/api/vrix_get_meta").size(), static_cast<std::size_t>(row.tries));
    EXPECT_EQ(status.retryable(), row.tries > 1 && !status.ok());
  }
}

// The observers of a client see every failed try with its pause, and every
// exchange with its method, path, status and time, never a query string.
TEST_F(RequestPolicyTest, ObserversSeeEveryFailedTryAndEveryExchange) {
  Emu().PutFile(bucket_, "/f.txt", "x");
  struct Seen {
    std::mutex mu;
    std::vector<std::pair<int, long>> failed;  // try number, HTTP status
    std::vector<milliseconds> pauses;
    std::vector<vrixsdk::ExchangeRecord> exchanges;
  };
  const auto observed = [&](Seen* seen) {
    return NewClient([seen](ClientOptions& o) {
      o.retry.max_retries = 3;
      o.retry.on_failed_try = [seen](int n, const Status& failed, milliseconds pause) {
        std::lock_guard<std::mutex> lock(seen->mu);
        seen->failed.emplace_back(n, failed.http_status());
        seen->pauses.push_back(pause);
      };
      o.on_exchange = [seen](const vrixsdk::ExchangeRecord& r) {
        std::lock_guard<std::mutex> lock(seen->mu);
        seen->exchanges.push_back(r);
      };
    });
  };

  // Two failures, then the reply.
  Script("/api/vrix_get_meta", FaultKind::kStatus, 2, [](vrixemu::Fault& f) { f.status = 503; });
  Seen seen;
  ASSERT_TRUE(observed(&seen)->Stat(bucket_, "/f.txt").ok());
  EXPECT_EQ(seen.failed, (std::vector<std::pair<int, long>>{{1, 503}, {2, 503}}));
  for (milliseconds pause : seen.pauses) EXPECT_GE(pause.count(), 0);
  ASSERT_EQ(seen.exchanges.size(), 3u);
  const long statuses[] = {503, 503, 200};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen.exchanges[i].path, "/api/vrix_get_meta");
    EXPECT_EQ(seen.exchanges[i].http_status, statuses[i]);
    EXPECT_EQ(seen.exchanges[i].curl_code, 0);
    EXPECT_TRUE(seen.exchanges[i].method == "GET" || seen.exchanges[i].method == "POST");
    EXPECT_GE(seen.exchanges[i].elapsed.count(), 0);
  }

  // A failure that is final: told once, with no pause after it.
  Emu().ClearFaults();
  Script("/api/vrix_get_meta", FaultKind::kCode, 1,
         [](vrixemu::Fault& f) { f.code = vrixsdk::kServiceCodeNotFound; });
  Seen final_seen;
  EXPECT_FALSE(observed(&final_seen)->Stat(bucket_, "/f.txt").ok());
  ASSERT_EQ(final_seen.pauses.size(), 1u);
  EXPECT_LT(final_seen.pauses[0].count(), 0);

  // A download's exchange names the object's path alone.
  Seen download_seen;
  std::ostringstream body;
  auto client = observed(&download_seen);
  ASSERT_TRUE(client->DownloadToStream(bucket_, "/f.txt", body).ok());
  EXPECT_EQ(body.str(), "x");
  ASSERT_FALSE(download_seen.exchanges.empty());
  const vrixsdk::ExchangeRecord& last = download_seen.exchanges.back();
  EXPECT_EQ(last.method, "GET");
  EXPECT_EQ(last.http_status, 200);
  EXPECT_NE(last.path.find("/f.txt"), std::string::npos) << last.path;
  for (const vrixsdk::ExchangeRecord& r : download_seen.exchanges) {
    EXPECT_EQ(r.path.find('?'), std::string::npos) << r.path;
    EXPECT_EQ(r.path.find("sign"), std::string::npos) << r.path;
  }
}

TEST_F(RequestPolicyTest, ALocalRefusalSendsNothing) {
  TryCounter counter;
  auto client = NewClient([&](ClientOptions& o) { counter.Prepare(&o); });
  const Status status = client->SetAttributes(bucket_, "/f.txt", {{"sign", "forged"}});
  EXPECT_EQ(status.kind(), StatusKind::kLocal);
  EXPECT_EQ(counter.tries(), 0);
  EXPECT_TRUE(Emu().RequestLog().empty());

  // Unusable settings: every call fails the same way, before any try.
  auto unusable = std::make_unique<vrixsdk::Client>(CredentialsOf(kPlain), Options([](ClientOptions& o) {
                                             o.api_host = "http://127.0.0.1/path";
                                           }));
  EXPECT_EQ(unusable->settings_status().kind(), StatusKind::kLocal);
  EXPECT_EQ(unusable->Stat(bucket_, "/f.txt").status().kind(), StatusKind::kLocal);
  EXPECT_EQ(unusable->ListPage(bucket_, "/").status().kind(), StatusKind::kLocal);
  auto source = vrixsdk::MemoryUploadSource("x");
  EXPECT_EQ(unusable->Upload(bucket_, "/u", *source).status().kind(), StatusKind::kLocal);
  EXPECT_TRUE(Emu().RequestLog().empty());
}

TEST_F(RequestPolicyTest, ARefusedConnectionIsTriedAgain) {
  RefusingPort refusing;
  TryCounter counter;
  auto client = NewClient([&](ClientOptions& o) {
    o.api_host = "127.0.0.1:" + std::to_string(refusing.port());
    counter.Prepare(&o);
  });
  const Status status = client->Stat(bucket_, "/f.txt").status();
  EXPECT_EQ(status.kind(), StatusKind::kTransport);
  EXPECT_EQ(status.curl_code(), 7 /* CURLE_COULDNT_CONNECT */);
  EXPECT_TRUE(status.retryable());
  EXPECT_EQ(counter.tries(), 4);
}

// A name under .invalid never resolves. The machine's resolver must say so
// quickly for the test to mean anything.
TEST_F(RequestPolicyTest, AHostNameThatDoesNotResolveIsTriedOnce) {
  const char* const name = "vrix-test-host.invalid";
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const auto start = std::chrono::steady_clock::now();
  const int resolved = ::getaddrinfo(name, "80", &hints, &found);
  const auto took = std::chrono::steady_clock::now() - start;
  if (resolved == 0) {
    ::freeaddrinfo(found);
    GTEST_SKIP() << name << " resolves on this machine";
  }
  if (took > std::chrono::seconds(5)) GTEST_SKIP() << "resolving " << name << " is slow here";


  TryCounter counter;
  auto client = NewClient([&](ClientOptions& o) {
    o.api_host = std::string(name) + ":80";
    counter.Prepare(&o);
  });
  const Status status = client->Stat(bucket_, "/f.txt").status();
  EXPECT_EQ(status.kind(), StatusKind::kTransport);
  EXPECT_EQ(status.curl_code(), 6 /* CURLE_COULDNT_RESOLVE_HOST */) << status.ToString();
  EXPECT_FALSE(status.retryable());
  EXPECT_EQ(counter.tries(), 1);
}

// A self-signed certificate for 127.0.0.1, made with the openssl command.
struct SelfSigned {
  vrixtest::TempDir dir;
  std::string cert = dir.path() + "/cert.pem";
  std::string key = dir.path() + "/key.pem";
  bool ok = false;
  SelfSigned() {
    vrixtest::ProcessResult made = vrixtest::RunProcess(
        {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
         "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj",
         "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    ok = made.exit_status == 0;
    if (!ok) ADD_FAILURE() << made.err;
  }
};

// A certificate that does not verify is final. TLS asked of a plain-HTTP
// server fails in the handshake, with the code libcurl also gives a
// connection reset during a handshake: that one is tried again.
TEST_F(RequestPolicyTest, ACertificateThatDoesNotVerifyIsTriedOnce) {
  ClearProxyEnvironment();
  SelfSigned certificate;
  ASSERT_TRUE(certificate.ok);
  vrixemu::Options tls;
  tls.tls_cert_file = certificate.cert;
  tls.tls_key_file = certificate.key;
  vrixemu::Emulator tls_emu(tls);
  tls_emu.AddAccount(kPlain.id, kPlain.key);
  tls_emu.AddBucket("b");
  tls_emu.Start();

  const struct {
    const char* name;
    std::string api_host;
    int curl_code;
    int tries;
  } rows[] = {
      // No CA file: the system store knows no self-signed certificate.
      {"a self-signed certificate", "https://" + tls_emu.HostPort(),
       60 /* CURLE_PEER_FAILED_VERIFICATION */, 1},
      {"https to a plain-HTTP server", "https://" + EmuHost(), 35 /* CURLE_SSL_CONNECT_ERROR */,
       4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Emu().ClearLog();
    TryCounter counter;
    auto client = NewClient([&](ClientOptions& o) {
      o.api_host = row.api_host;
      counter.Prepare(&o);
    });
    const Status status = client->Stat("b", "/").status();
    EXPECT_EQ(status.kind(), StatusKind::kTransport);
    EXPECT_EQ(status.curl_code(), row.curl_code) << status.ToString();
    EXPECT_EQ(status.retryable(), row.tries > 1);
    EXPECT_EQ(counter.tries(), row.tries);
  }
  // No request got through.
  EXPECT_TRUE(tls_emu.RequestLog().empty());
  EXPECT_TRUE(Emu().RequestLog().empty());
}

// ---- how long between tries

TEST_F(RequestPolicyTest, RetryAfterIsHonouredUpToTheCap) {
  Emu().PutFile(bucket_, "/f.txt", "x");
  const struct {
    const char* name;
    int status;
    int retry_after;
    long cap_ms;
    bool honour;
    long pause_ms;  // -1: drawn, at most the base of 100 ms
  } rows[] = {
      {"429, 3 s", 429, 3, 20000, true, 3000},
      {"503, 7 s", 503, 7, 20000, true, 7000},
      {"429, 0 s", 429, 0, 20000, true, 0},
      {"429, beyond the cap", 429, 100, 5000, true, 5000},
      {"429, far beyond the cap", 429, 999999999, 20000, true, 20000},
      {"500 has no say", 500, 3, 20000, true, -1},
      {"not honoured", 429, 3, 20000, false, -1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Emu().ClearFaults();
    Script("/api/vrix_get_meta", FaultKind::kStatus, 1, [&](vrixemu::Fault& f) {
      f.status = row.status;
      f.retry_after = row.retry_after;
    });
    auto clock = std::make_shared<vrixtest::FakeRequestClock>();
    auto client = NewClient([&](ClientOptions& o) {
      o.backoff.cap = milliseconds(row.cap_ms);
      o.backoff.honour_retry_after = row.honour;
      // Every pause longer than 0 ms is waited on this clock; a pause of
      // 0 ms is no wait.
      o.clock = clock;
    });
    auto pauses = std::make_shared<std::vector<milliseconds>>();
    const auto stat = client->Stat(bucket_, "/f.txt");
    for (const auto& wait : clock->Waits()) pauses->push_back(wait.length());
    ASSERT_TRUE(stat.ok());
    EXPECT_TRUE(Emu().PendingFaults().empty());
    if (row.pause_ms == 0) {
      EXPECT_TRUE(pauses->empty());  // nothing to wait
    } else if (row.pause_ms > 0) {
      ASSERT_EQ(pauses->size(), 1u);
      EXPECT_EQ(pauses->front(), milliseconds(row.pause_ms));
    } else {
      // A drawn pause may be 0 ms, which is no wait at all.
      ASSERT_LE(pauses->size(), 1u);
      for (const milliseconds pause : *pauses) EXPECT_LE(pause, milliseconds(100));
    }
  }
}

TEST(BackoffTest, PausesStayWithinTheirCeilingAndReachIt) {
  std::mt19937_64 random(7);
  const milliseconds base(100), cap(1000);
  for (int failed = 1; failed <= 8; ++failed) {
    SCOPED_TRACE("after " + std::to_string(failed) + " failures");
    const long long ceiling = std::min<long long>(1000, 100LL << (failed - 1));
    long long longest = 0;
    for (int i = 0; i < 2000; ++i) {
      const milliseconds pause = vrixsdk::BackoffPause(base, cap, failed, -1, random);
      ASSERT_GE(pause.count(), 0);
      ASSERT_LE(pause.count(), ceiling);
      longest = std::max<long long>(longest, pause.count());
    }
    EXPECT_GE(longest, ceiling * 9 / 10);  // full jitter: the whole range is drawn
  }
  // No overflow, however many failures or however long a Retry-After.
  EXPECT_LE(vrixsdk::BackoffPause(base, cap, INT_MAX, -1, random), cap);
  EXPECT_EQ(vrixsdk::BackoffPause(base, cap, 3, LONG_MAX, random), cap);
  EXPECT_EQ(vrixsdk::BackoffPause(base, cap, 3, 0, random), milliseconds(0));
  EXPECT_EQ(vrixsdk::BackoffPause(milliseconds(0), cap, 5, -1, random), milliseconds(0));
}

// ---- pacing

// The time each thread's latest request went out: when its token was taken,
// or when the wait for it ended.
vrixsdk::RequestClock::TimePoint& SentAt() {
  thread_local vrixsdk::RequestClock::TimePoint sent_at;
  return sent_at;
}

// A clock that moves only when a waiter waits (to the time it waits for) or
// a test lets time pass; each thread keeps the time of its latest reading or
// wait: with pacing the only user of the clock, the time its request went
// out.
class PacingClock : public vrixtest::FakeRequestClock {
 public:
  TimePoint Now() override { return SentAt() = FakeRequestClock::Now(); }
  bool WaitUntil(TimePoint wake, const std::atomic<bool>* cancel) override {
    const bool ok = FakeRequestClock::WaitUntil(wake, cancel);
    SentAt() = wake;
    return ok;
  }
};

TEST_F(RequestPolicyTest, AnyTwoSecondsHoldAtMostTwiceTheRatePlusOneRequests) {
  Emu().PutFile(bucket_, "/f.txt", "x");
  constexpr int kThreads = 4;
  constexpr int kCallsPerThread = 15;
  for (double rate : {1.0, 2.5, 10.0, 40.0}) {
    SCOPED_TRACE("rate " + std::to_string(rate));
    auto clock_owner = std::make_shared<PacingClock>();
    PacingClock& clock = *clock_owner;
    auto client = NewClient([&](ClientOptions& o) {
      o.pacing.requests_per_second = rate;
      o.clock = clock_owner;
    });
    std::mutex mu;
    std::vector<double> sent;  // seconds after the start
    const std::uint64_t requests_before = Emu().RequestCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kCallsPerThread; ++i) {
          // Now and then a thread is idle a while: the bucket fills again.
          if (t == 0 && i % 5 == 4) clock.Pass(milliseconds(1700));
          const Status status = client->Stat(bucket_, "/f.txt").status();
          EXPECT_TRUE(status.ok()) << status.ToString();
          const double at =
              std::chrono::duration<double>(SentAt() - clock.start()).count();
          std::lock_guard<std::mutex> lock(mu);
          sent.push_back(at);
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(Emu().RequestCount() - requests_before, std::uint64_t{kThreads * kCallsPerThread});
    std::sort(sent.begin(), sent.end());
    const double most = 2 * rate + 1;
    std::size_t worst = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      const auto end = std::lower_bound(sent.begin(), sent.end(), sent[i] + 2.0);
      worst = std::max(worst, static_cast<std::size_t>(end - (sent.begin() + i)));
    }
    EXPECT_LE(static_cast<double>(worst), most);
    // And not slower than the rate asks: the idle spells aside, one request
    // every 1/rate seconds.
    const double idle = 1.7 * (kCallsPerThread / 5);
    EXPECT_LE(sent.back(), idle + (sent.size() - 1) / rate + 1e-6);
  }
}

// ---- cancellation

struct CancelRow {
  const char* name;
  const char* api;  // stalls; "download" for the download host
  std::function<Status(Client& client, const std::string& bucket)> call;
};

TEST_F(RequestPolicyTest, CancellingEndsACallThatWaitsForAReply) {
  Emu().PutFile(bucket_, "/d/f.txt", "file bytes");
  const CancelRow rows[] = {
      {"Stat", "/api/vrix_get_meta",
       [](vrixsdk::Client& c, const std::string& b) { return c.Stat(b, "/d/f.txt").status(); }},
      {"MakeDirectory", "/api/vrix_mkdir",
       [](vrixsdk::Client& c, const std::string& b) { return c.MakeDirectory(b, "/new"); }},
      {"ListPage", "/api/vrix_list_file",
       [](vrixsdk::Client& c, const std::string& b) { return c.ListPage(b, "/d").status(); }},
      {"ListEntries", "/api/vrix_list_file",
       [](vrixsdk::Client& c, const std::string& b) {
         Status last;
         for (const auto& entry : c.ListEntries(b, "/d")) last = entry.status();
         return last;
       }},
      {"Upload whole", "/api/vrix_upload",
       [](vrixsdk::Client& c, const std::string& b) {
         auto source = vrixsdk::MemoryUploadSource("whole");
         return c.Upload(b, "/up", *source).status();
       }},
      {"Upload in parts", "/api/vrix_multipart_upload",
       [](vrixsdk::Client& c, const std::string& b) {
         auto source = vrixsdk::MemoryUploadSource(std::string(30, 'p'));
         vrixsdk::UploadOptions options;
         options.part_size = 10;
         options.jobs = 1;
         return c.Upload(b, "/parts", *source, options).status();
       }},
      {"Download", "download",
       [](vrixsdk::Client& c, const std::string& b) {
         std::ostringstream out;
         return c.DownloadToStream(b, "/d/f.txt", out).status();
       }},
  };
  for (const CancelRow& row : rows) {
    SCOPED_TRACE(row.name);
    Emu().ClearFaults();
    // Longer than the test could wait: only the cancellation ends it early.
    Script(row.api, FaultKind::kStall, 1, [](vrixemu::Fault& f) { f.stall_ms = 20000; });
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto client = NewClient([&](ClientOptions& o) { o.cancel = cancel; });
    std::thread canceller([&] {
      // Once the stalled request arrived (its fault is used up), cancel.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
      while (!Emu().PendingFaults().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(5));
      }
      cancel->store(true);
    });
    const Status status = row.call(*client, bucket_);
    canceller.join();
    EXPECT_EQ(status.kind(), StatusKind::kCancelled) << status.ToString();
    // A cancelled client sends nothing more.
    EXPECT_EQ(client->Stat(bucket_, "/d/f.txt").status().kind(), StatusKind::kCancelled);
  }
}

TEST_F(RequestPolicyTest, CancellingEndsAWaitBetweenTriesAndForAToken) {
  Emu().PutFile(bucket_, "/f.txt", "x");
  {
    SCOPED_TRACE("a pause of a minute after a 503");
    Script("/api/vrix_get_meta", FaultKind::kStatus, 1, [](vrixemu::Fault& f) {
      f.status = 503;
      f.retry_after = 60;
    });
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto client = NewClient([&](ClientOptions& o) {
      o.cancel = cancel;
      o.clock = nullptr;  // the thread really waits
      o.backoff.cap = std::chrono::minutes(2);
    });
    std::thread canceller([&] {
      while (!Emu().PendingFaults().empty()) std::this_thread::sleep_for(milliseconds(5));
      cancel->store(true);
    });
    const auto start = std::chrono::steady_clock::now();
    const Status status = client->Stat(bucket_, "/f.txt").status();
    canceller.join();
    EXPECT_EQ(status.kind(), StatusKind::kCancelled) << status.ToString();
    // Well before the minute: the pause itself ended.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(LogOf("/api/vrix_get_meta").size(), 1u);
  }
  {
    SCOPED_TRACE("a token a minute");
    Emu().ClearLog();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto client = NewClient([&](ClientOptions& o) {
      o.cancel = cancel;
      o.clock = nullptr;  // the thread really waits
      o.pacing.requests_per_second = 1.0 / 60;
    });
    ASSERT_TRUE(client->Stat(bucket_, "/f.txt").ok());  // the one token there is
    std::thread canceller([&] {
      std::this_thread::sleep_for(milliseconds(100));  // most likely inside the wait by then
      cancel->store(true);
    });
    const auto start = std::chrono::steady_clock::now();
    const Status status = client->Stat(bucket_, "/f.txt").status();
    canceller.join();
    EXPECT_EQ(status.kind(), StatusKind::kCancelled) << status.ToString();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(LogOf("/api/vrix_get_meta").size(), 1u);
  }
}

}  // namespace
}  // namespace clienttest

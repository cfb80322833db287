// The request policy's pieces without a server: the backoff, which
// exchanges are judged retryable, the retry loop, and the token bucket.
#include <algorithm>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "fake_request_clock.h"
#include "vrix/request_policy.h"

namespace vrixsdk {
namespace {

// For each failure count from 1 to 20, every pause must lie between zero and a ceiling that
// doubles from the base and stops at the cap. For example, failure 1 gives 100 ms, failure 5 gives
// 1600 ms, and failure 9 would give 25600 ms but is held to 20000.
TEST(Backoff, IsCappedFullJitterAndHonoursRetryAfter) {
  const std::chrono::milliseconds base(100), cap(20000);
  std::mt19937_64 rng(1);
  for (int failed = 1; failed <= 20; ++failed) {
    SCOPED_TRACE(failed);
    // Same ceiling as in the test above; the shift count is held to 30 at most.
    long long ceiling = std::min<long long>(20000, 100LL << std::min(failed - 1, 30));
    long long low = ceiling, high = 0;
    for (int i = 0; i < 400; ++i) {
      // A Retry-After of -1 means the reply gave none, so the pause comes from the jittered
      // backoff.
      long long d = BackoffPause(base, cap, failed, -1, rng).count();
      ASSERT_GE(d, 0);
      ASSERT_LE(d, ceiling);
      low = std::min(low, d);
      high = std::max(high, d);
    }
    // Across 400 draws, the pauses must reach below a quarter of the ceiling and above three
    // quarters of it. This shows the jitter spans the whole range rather than sitting near a fixed
    // pause.
    EXPECT_LT(low, ceiling / 4) << "jitter reaches down";
    EXPECT_GT(high, ceiling * 3 / 4) << "and up";
  }
  // A Retry-After in seconds replaces the jitter exactly: 3 gives 3000 ms, and 0 gives no pause at
  // all.
  EXPECT_EQ(BackoffPause(base, cap, 1, 3, rng).count(), 3000);
  EXPECT_EQ(BackoffPause(base, cap, 1, 0, rng).count(), 0);
  // Even a server-given wait is held to the cap, so 3600 seconds becomes 20000 ms.
  EXPECT_EQ(BackoffPause(base, cap, 6, 3600, rng).count(), 20000) << "capped";
}

// Each row feeds one exchange to StatusOfExchange: libcurl's code, the HTTP status, whether the
// body was readable, whether the reply reported success, and its service code. The row then checks
// the kind of status, whether the policy retries it, and what Retry-After it carries.
TEST(RetryRules, JudgeEachExchangeOnce) {
  auto transfer = [](long http, int curl = 0, long after = -1) {
    TransferStatus t;
    t.http_status = http;
    t.curl_code = curl;
    t.retry_after_seconds = after;
    // Only transfers with a libcurl code carry error text, as a failed transfer would.
    if (curl != 0) t.error = "libcurl says no";
    return t;
  };
  struct Case {
    const char* name;
    TransferStatus transfer;
    bool readable, reply_ok;
    int code;
    StatusKind kind;
    bool retried;
    long retry_after;
  } cases[] = {
      {"success", transfer(200), true, true, 0, StatusKind::kOk, false, -1},
      {"connection refused", transfer(0, CURLE_COULDNT_CONNECT), false, false, 0, StatusKind::kTransport, true, -1},
      {"reset", transfer(0, CURLE_RECV_ERROR), false, false, 0, StatusKind::kTransport, true, -1},
      {"time-out", transfer(0, CURLE_OPERATION_TIMEDOUT), false, false, 0, StatusKind::kTransport, true, -1},
      {"name does not resolve", transfer(0, CURLE_COULDNT_RESOLVE_HOST), false, false, 0, StatusKind::kTransport, false, -1},
      {"certificate does not verify", transfer(0, CURLE_PEER_FAILED_VERIFICATION), false, false, 0, StatusKind::kTransport, false, -1},
      {"refused before sending", transfer(0, CURLE_FAILED_INIT), false, false, 0, StatusKind::kLocal, false, -1},
      {"503 with Retry-After", transfer(503, 0, 4), false, false, 0, StatusKind::kHttpStatus, true, 4},
      {"429 with Retry-After", transfer(429, 0, 2), false, false, 0, StatusKind::kHttpStatus, true, 2},
      {"500", transfer(500, 0, 9), false, false, 0, StatusKind::kHttpStatus, true, 9},
      {"404", transfer(404), false, false, 0, StatusKind::kHttpStatus, false, -1},
      {"403", transfer(403), false, false, 0, StatusKind::kHttpStatus, false, -1},
      {"not JSON", transfer(200), false, false, 0, StatusKind::kBadReply, true, -1},
      {"service code", transfer(200), true, false, 30001, StatusKind::kService, false, -1},
  };
  // The default options are enough here, because only Retryable is asked and nothing is run.
  RequestPolicy policy(RetryOptions{}, BackoffOptions{}, PacingOptions{});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status s = StatusOfExchange(c.transfer, c.readable, c.reply_ok, c.code, "msg", "why");
    EXPECT_EQ(s.kind(), c.kind);
    // Retryable is asked only of failures; a success counts as not retried.
    EXPECT_EQ(!s.ok() && policy.Retryable(s), c.retried);
    // Only HTTP-status failures keep the server's Retry-After, so the 500 row keeps its 9. Every
    // other kind must report -1.
    EXPECT_EQ(s.retry_after_seconds(), c.kind == StatusKind::kHttpStatus ? c.retry_after : -1);
    if (c.kind == StatusKind::kService) {
      EXPECT_EQ(s.service_code(), c.code);
    }
  }
}

// With max_retries at 3 a request gets at most four tries. A row ends at its first success, at its
// first failure that is not retried (the service code), or after the fourth transient failure.
TEST(RetryRules, RunTriesUpToTheRetriesAndSleepsBetween) {
  const Status transient = Status::HttpStatus(503, 1);
  const Status final_failure = Status::Service(30001, "not found");
  struct Case {
    std::vector<Status> script;
    StatusKind result;
    int tries;
  } cases[] = {
      {{Status()}, StatusKind::kOk, 1},
      {{transient, transient, Status()}, StatusKind::kOk, 3},
      {{transient, final_failure, Status()}, StatusKind::kService, 2},
      {{transient, transient, transient, transient, Status()}, StatusKind::kHttpStatus, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tries);
    int hooks = 0;
    RetryOptions retry;
    retry.max_retries = 3;
    // The fake clock records each wait instead of sleeping, so the test runs at once.
    auto clock = std::make_shared<vrixtest::FakeRequestClock>();
    RequestPolicy policy(retry, BackoffOptions{}, PacingOptions{}, clock);
    int tries = 0;
    Status s = policy.Run(
        [&](int n) {
          EXPECT_EQ(n, tries + 1);
          // The try number handed in starts at 1. It indexes the script through the count of tries
          // made so far.
          return c.script[static_cast<std::size_t>(tries++)];
        },
        [&](int, const Status&, std::chrono::milliseconds) { ++hooks; });
    EXPECT_EQ(s.kind(), c.result);
    EXPECT_EQ(tries, c.tries);
    const auto waits = clock->Waits();
    // There is one wait between each pair of tries and none after the last.
    EXPECT_EQ(waits.size(), static_cast<std::size_t>(c.tries - 1));
    // Each transient failure was made with a Retry-After of 1 second.
    for (const auto& wait : waits) EXPECT_EQ(wait.length().count(), 1000);  // the try's Retry-After
    // The hook fires for every failed try, including a last one that has no wait after it. So
    // three tries ending in success give 2 calls, and four transient failures give 4.
    EXPECT_EQ(hooks, c.result == StatusKind::kOk ? c.tries - 1 : c.tries);
  }
}

// At a rate of 10 per second with a burst of 1, four threads take 25 tokens each, 100 in all.
TEST(TokenBucket, SpacesRequestsAtTheRateAcrossThreads) {
  auto clock = std::make_shared<vrixtest::FakeRequestClock>();
  TokenBucket pacer(10.0, 1.0, clock);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) pacer.Acquire();
    });
  }
  for (auto& t : threads) t.join();
  // The first token is there at once; 99 more at 10 per second.
  std::vector<RequestClock::TimePoint> wakes;
  for (const auto& wait : clock->Waits()) wakes.push_back(wait.wake);
  // Only the first acquire finds a token ready; each of the other 99 waits for one.
  ASSERT_EQ(wakes.size(), 99u);
  // The threads record their waits in no set order, so the wakes are sorted before the spacing is
  // checked.
  std::sort(wakes.begin(), wakes.end());
  // 99 tokens at 0.1 second each put the last wake 9.9 seconds after the start.
  EXPECT_NEAR(std::chrono::duration<double>(wakes.back() - clock->start()).count(), 9.9, 1e-6);
  for (std::size_t i = 1; i < wakes.size(); ++i) {
    EXPECT_NEAR(std::chrono::duration<double>(wakes[i] - wakes[i - 1]).count(), 0.1, 1e-6);
  }
}

TEST(TokenBucket, RefillsWithTimeUpToTheBurst) {
  auto clock = std::make_shared<vrixtest::FakeRequestClock>();
  // The rate is 2 per second and the burst is 3.
  TokenBucket pacer(2.0, 3.0, clock);
  for (int i = 0; i < 3; ++i) pacer.Acquire();
  EXPECT_TRUE(clock->Waits().empty()) << "a burst of three";
  // One hundred seconds would refill 200 tokens, but the bucket holds no more than its burst of 3.
  clock->Pass(std::chrono::seconds(100));
  for (int i = 0; i < 3; ++i) pacer.Acquire();
  EXPECT_TRUE(clock->Waits().empty()) << "refilled, but never beyond the burst";
  const auto before = clock->now();
  pacer.Acquire();
  ASSERT_EQ(clock->Waits().size(), 1u);
  // The seventh acquire finds the bucket empty and waits one token's time, 1/2 second.
  EXPECT_NEAR(std::chrono::duration<double>(clock->Waits()[0].wake - before).count(), 0.5, 1e-6);
  // A rate of 0 sets no limit.
  TokenBucket unlimited(0);
  EXPECT_TRUE(unlimited.Acquire());  // returns at once
}

// Reserve never waits: it says when the taker may go, and a taker that
// goes then, as a loop's timer lets it, keeps the rate.
TEST(TokenBucket, ReserveSaysWhenWithoutWaiting) {
  auto clock = std::make_shared<vrixtest::FakeRequestClock>();
  // With a rate of 4 per second and a burst of 2, each reservation past the burst adds a quarter
  // second of debt. So the third may go at 0.25 s and the fourth at 0.5 s.
  TokenBucket pacer(4.0, 2.0, clock);
  EXPECT_FALSE(pacer.Reserve().has_value());
  EXPECT_FALSE(pacer.Reserve().has_value());  // the burst of two
  const auto third = pacer.Reserve();
  const auto fourth = pacer.Reserve();
  ASSERT_TRUE(third.has_value() && fourth.has_value());
  EXPECT_NEAR(std::chrono::duration<double>(*third - clock->start()).count(), 0.25, 1e-6);
  EXPECT_NEAR(std::chrono::duration<double>(*fourth - clock->start()).count(), 0.5, 1e-6);
  // Reserve only reports a time; it records no wait on the clock.
  EXPECT_TRUE(clock->Waits().empty());
  // Once the debt is paid and a second more has passed, a full burst again.
  clock->Pass(std::chrono::milliseconds(1500));
  // The 1.5 seconds pay the 0.5 seconds of debt, and the remaining second refills up to the burst
  // of 2. That leaves exactly two reservations that may go at once.
  EXPECT_FALSE(pacer.Reserve().has_value());
  EXPECT_FALSE(pacer.Reserve().has_value());
  EXPECT_TRUE(pacer.Reserve().has_value());
  EXPECT_FALSE(TokenBucket(0).Reserve().has_value());  // no limit: never a wait
}

}  // namespace
}  // namespace vrixsdk

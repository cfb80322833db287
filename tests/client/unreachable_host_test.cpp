// RetryOptions::reached: a host that cannot be reached is not retried until
// the server has answered, and is retried as any transport failure after.
#include <atomic>
#include <memory>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "fake_request_clock.h"
#include "vrix/request_policy.h"

namespace vrixsdk {
namespace {

// How many tries Run makes of an attempt that always fails with `failed`.
int TriesOf(const Status& failed, const std::shared_ptr<std::atomic<bool>>& reached) {
  RetryOptions retry;
  retry.max_retries = 4;
  retry.reached = reached;
  RequestPolicy policy(retry, BackoffOptions{}, PacingOptions{}, std::make_shared<vrixtest::FakeRequestClock>());
  int tries = 0;
  policy.Run([&](int) {
    ++tries;
    return failed;
  });
  return tries;
}

TEST(UnreachableHost, IsFinalUntilTheServerHasAnswered) {
  const Status refused = Status::Transport(CURLE_COULDNT_CONNECT, "Couldn't connect to server", true);
  const Status unresolved = Status::Transport(CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host", false);
  const Status reset = Status::Transport(CURLE_RECV_ERROR, "Connection reset", true);
  const Status busy = Status::HttpStatus(503);
  EXPECT_TRUE(HostUnreachable(refused));
  EXPECT_TRUE(HostUnreachable(unresolved));
  EXPECT_FALSE(HostUnreachable(reset));
  EXPECT_FALSE(HostUnreachable(busy));

  const auto not_yet = std::make_shared<std::atomic<bool>>(false);
  const auto answered = std::make_shared<std::atomic<bool>>(true);
  const struct {
    const char* name;
    Status failed;
    std::shared_ptr<std::atomic<bool>> reached;
    int tries;
  } cases[] = {
      {"refused before any answer", refused, not_yet, 1},
      {"refused after an answer", refused, answered, 5},
      {"refused, no flag handed in", refused, nullptr, 5},
      {"reset before any answer", reset, not_yet, 5},  // the server was reached
      {"503 before any answer", busy, not_yet, 5},
      {"unresolved after an answer", unresolved, answered, 1},  // never retried
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TriesOf(c.failed, c.reached), c.tries);
  }
}

// The flag is read at every failed try: set between tries, the next
// refusal is retried.
TEST(UnreachableHost, AnAnswerBetweenTriesTurnsRetriesBackOn) {
  const Status refused = Status::Transport(CURLE_COULDNT_CONNECT, "Couldn't connect to server", true);
  const auto reached = std::make_shared<std::atomic<bool>>(false);
  RetryOptions retry;
  retry.max_retries = 3;
  retry.reached = reached;
  RequestPolicy policy(retry, BackoffOptions{}, PacingOptions{}, std::make_shared<vrixtest::FakeRequestClock>());
  int tries = 0;
  policy.Run([&](int) {
    ++tries;
    if (tries == 1) return Status::HttpStatus(503);  // an answer, told by the owner
    reached->store(true);
    return refused;
  });
  EXPECT_EQ(tries, 4);
}

}  // namespace
}  // namespace vrixsdk

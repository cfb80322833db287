// The walk's requests run side by side on one thread against the emulator:
// the same events as the sequential walk, no more than `jobs` requests and
// connections at once, retries after a pause that holds up nothing else, and
// a cancellation that ends the walk during a pause or a stalled transfer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tool_env.h"
#include "vrix/listing_source.h"
#include "vrix/page_feeds.h"
#include "walk_recorder.h"

namespace vrixsdk {
namespace {

using Clock = std::chrono::steady_clock;

// What the clients of one walk saw: on which threads requests began, and
// the most that were in flight at once.
struct Watch {
  std::mutex mu;
  std::set<std::thread::id> threads;
  int in_flight = 0;
  int most = 0;
  int started = 0;
  int whole_requests = 0;  // through List, not in two halves
  // Set as the request for this directory begins, when given.
  std::string cancel_at;
  std::atomic<bool>* cancel = nullptr;
};

// A VrixListingClient that tells the watch of every request.
class WatchedClient : public SplitListingClient {
 public:
  WatchedClient(const Account& account, const ClientOptions& options, Watch* watch)
      : inner_(account, options), watch_(watch) {}
  void List(const std::string& path, const std::string& marker, ListingTry* out) override {
    {
      std::lock_guard<std::mutex> lock(watch_->mu);
      watch_->threads.insert(std::this_thread::get_id());
      ++watch_->whole_requests;
    }
    inner_.List(path, marker, out);
  }
  void* Start(const std::string& path, const std::string& marker, ListingTry* out) override {
    {
      std::lock_guard<std::mutex> lock(watch_->mu);
      watch_->threads.insert(std::this_thread::get_id());
      watch_->most = std::max(watch_->most, ++watch_->in_flight);
      ++watch_->started;
      if (watch_->cancel != nullptr && path == watch_->cancel_at) watch_->cancel->store(true);
    }
    return inner_.Start(path, marker, out);
  }
  void Finish(bool started, int curl_result, ListingTry* out) override {
    {
      std::lock_guard<std::mutex> lock(watch_->mu);
      --watch_->in_flight;
    }
    inner_.Finish(started, curl_result, out);
  }

 private:
  VrixListingClient inner_;
  Watch* watch_;
};

class ListingLoopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vrixemu::Emulator& emu = vrixtest::SharedEmulator();
    emu.AddBucket(kBucket);
    // In pages of three every directory takes several pages; in pages of
    // 100 the root's first page names more directories than the most jobs
    // below.
    for (int d = 0; d < 20; ++d) {
      const std::string dir = "/d" + std::to_string(d);
      emu.MakeDir(kBucket, dir);
      for (int f = 0; f < 7; ++f) emu.PutFile(kBucket, dir + "/f" + std::to_string(f), "x");
      emu.PutFile(kBucket, dir + "/sub/g", "yy");
    }
  }

  void SetUp() override {
    vrixtest::SharedEmulator().ClearFaults();
    vrixtest::SharedEmulator().ClearLog();
  }

  static Account TheAccount() {
    Account account;
    account.credentials.app_id = vrixtest::kAccessId;
    account.credentials.secret_id = vrixtest::kSecretId;
    account.credentials.secret_key = vrixtest::kSecretKey;
    account.bucket = kBucket;
    return account;
  }

  // Walks the bucket with `jobs`, through watched clients, under `policy`
  // (null: the counting tools' three immediate tries).
  WalkResult WalkWith(int jobs, std::shared_ptr<RequestPolicy> policy, RecordingVisitor* visitor,
                      Watch* watch, std::shared_ptr<std::atomic<bool>> cancel = nullptr) {
    WalkSettings settings;
    settings.jobs = jobs;
    settings.client.api_host = vrixtest::SharedEmulator().HostPort();
    settings.client.cancel = cancel;
    settings.policy = std::move(policy);
    const Account account = TheAccount();
    WatchedClient client(account, settings.client, watch);
    auto make = [&] { return std::make_unique<WatchedClient>(account, settings.client, watch); };
    return RunWalk(settings, client, make, *visitor, "/");
  }

  static constexpr char kBucket[] = "loop-tree";
};

TEST_F(ListingLoopTest, RunsJobsRequestsAtOnceOnTheWalksThreadAndThatManyConnections) {
  vrixemu::Emulator& emu = vrixtest::SharedEmulator();
  // The root's first page holds every directory, so that the first pages of
  // more directories than jobs are there to start at once, whatever the
  // timing.
  emu.SetPageSize(100);
  RecordingVisitor sequential;
  Watch one;
  ASSERT_EQ(WalkWith(1, nullptr, &sequential, &one), WalkResult::kComplete);
  ASSERT_GT(sequential.events.size(), 100u);

  emu.SetLatencyMs(20);  // so that requests overlap
  for (int jobs : {2, 4, 16}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    RecordingVisitor visitor;
    Watch watch;
    const std::uint64_t mark = emu.ConnectionMark();
    EXPECT_EQ(WalkWith(jobs, nullptr, &visitor, &watch), WalkResult::kComplete);
    const std::uint64_t opened = emu.ConnectionMark() - mark;
    EXPECT_EQ(visitor.events, sequential.events);
    EXPECT_EQ(watch.whole_requests, 0) << "a request went out whole, not on the loop";
    EXPECT_EQ(watch.threads, std::set<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(watch.most, jobs) << "requests in flight at most";
    EXPECT_LE(opened, static_cast<std::uint64_t>(jobs)) << "connections opened";
  }
  emu.SetLatencyMs(0);
  emu.SetPageSize(vrixtest::kPageSize);
}

TEST_F(ListingLoopTest, AWalkThatEndsEarlyFinishesTheRequestsInFlight) {
  // The first directory fails for good while the other slots list ahead:
  // when the walk returns, the emulator has answered every request begun,
  // so nothing of this walk reaches it later (a later test's faults would
  // meet it).
  vrixemu::Emulator& emu = vrixtest::SharedEmulator();
  vrixemu::Fault refused = vrixtest::ReplyWith(kBucket, "/d0", std::nullopt, "", 3);
  refused.kind = vrixemu::FaultKind::kCode;
  emu.AddFault(refused);
  emu.SetLatencyMs(100);
  RecordingVisitor visitor;
  Watch watch;
  EXPECT_EQ(WalkWith(4, nullptr, &visitor, &watch), WalkResult::kFailed);
  const std::size_t answered = emu.Requests().size();
  emu.SetLatencyMs(0);
  EXPECT_GT(watch.started, 4);
  EXPECT_EQ(answered, static_cast<std::size_t>(watch.started));
  EXPECT_EQ(watch.in_flight, 0);
}

// The tools' pages are tried three times at once; the command line's after
// a pause, which here a Retry-After of one second sets.
std::shared_ptr<RequestPolicy> PausingPolicy(
    std::shared_ptr<std::atomic<bool>> cancel = nullptr,
    std::function<void(int, const Status&, std::chrono::milliseconds)> on_failed = {}) {
  RetryOptions retry;
  retry.max_retries = 3;
  retry.on_failed_try = std::move(on_failed);
  BackoffOptions backoff;
  backoff.base = std::chrono::milliseconds(1);
  backoff.cap = std::chrono::seconds(60);
  return std::make_shared<RequestPolicy>(retry, backoff, PacingOptions{}, nullptr, cancel);
}

vrixemu::Fault ThrottledOnce(const std::string& bucket, const std::string& path, int seconds) {
  vrixemu::Fault fault;
  fault.api = "/api/vrix_list_file";
  fault.bucket = bucket;
  fault.path = path;
  fault.marker = "";
  fault.kind = vrixemu::FaultKind::kStatus;
  fault.status = 503;
  fault.retry_after = seconds;
  return fault;
}

TEST_F(ListingLoopTest, APauseBeforeARetryHoldsUpNoOtherPage) {
  vrixemu::Emulator& emu = vrixtest::SharedEmulator();
  RecordingVisitor sequential;
  Watch one;
  emu.AddFault(ThrottledOnce(kBucket, "/d3", 1));
  ASSERT_EQ(WalkWith(1, PausingPolicy(), &sequential, &one), WalkResult::kComplete);

  emu.ClearLog();
  emu.AddFault(ThrottledOnce(kBucket, "/d3", 1));
  RecordingVisitor visitor;
  Watch watch;
  EXPECT_EQ(WalkWith(4, PausingPolicy(), &visitor, &watch), WalkResult::kComplete);
  EXPECT_EQ(visitor.events, sequential.events);
  EXPECT_EQ(watch.threads.size(), 1u);

  // The throttled request, its retry a second later, and other pages
  // listed in between.
  const std::vector<vrixemu::RecordedRequest> requests = emu.Requests();
  std::vector<std::size_t> first_pages_of_d3;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const std::string& target = requests[i].target;
    if (target.find("path=%2Fd3%2F&") != std::string::npos && target.find("marker=") == std::string::npos) {
      first_pages_of_d3.push_back(i);
    }
  }
  ASSERT_EQ(first_pages_of_d3.size(), 2u);
  const auto& throttled = requests[first_pages_of_d3[0]];
  const auto& retried = requests[first_pages_of_d3[1]];
  EXPECT_NE(throttled.verdict, "ok");
  EXPECT_EQ(retried.verdict, "ok");
  EXPECT_GE(retried.arrival - throttled.arrival, std::chrono::seconds(1));
  const std::size_t in_between = first_pages_of_d3[1] - first_pages_of_d3[0] - 1;
  EXPECT_GT(in_between, 10u) << "pages listed while the retry waited";
}

TEST_F(ListingLoopTest, CancellingEndsTheWalkDuringAPauseOrAStalledTransfer) {
  struct Case {
    const char* name;
    vrixemu::Fault fault;
    // Cancelled as the request for /d0 is handed to the loop (it is then
    // in flight whether or not it reached the emulator: a loop that let it
    // run would meet the stall); otherwise once the pause after its failed
    // try is decided.
    bool cancel_as_it_begins;
  };
  // The walk's first directory, so that the walk waits on it.
  vrixemu::Fault stall = ThrottledOnce(kBucket, "/d0", 0);
  stall.kind = vrixemu::FaultKind::kStall;
  stall.stall_ms = 60 * 1000;
  const Case cases[] = {
      {"a pause of 30 s before the retry", ThrottledOnce(kBucket, "/d0", 30), false},
      {"a transfer that stalls for a minute", stall, true},
  };
  vrixemu::Emulator& emu = vrixtest::SharedEmulator();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu.ClearFaults();
    emu.AddFault(c.fault);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto policy = PausingPolicy(cancel, [cancel](int, const Status&, std::chrono::milliseconds) {
      cancel->store(true);
    });
    RecordingVisitor visitor;
    Watch watch;
    if (c.cancel_as_it_begins) {
      watch.cancel_at = "/d0/";
      watch.cancel = cancel.get();
    }
    const Clock::time_point started = Clock::now();
    const WalkResult result = WalkWith(4, policy, &visitor, &watch, cancel);
    const auto took = Clock::now() - started;
    EXPECT_TRUE(cancel->load());
    EXPECT_EQ(result, WalkResult::kInterrupted);
    EXPECT_LT(took, std::chrono::seconds(10)) << "the walk waited out the fault";
    EXPECT_EQ(std::count(visitor.events.begin(), visitor.events.end(), "end /d0/ ok"), 0);
  }
  emu.ClearFaults();
}

}  // namespace
}  // namespace vrixsdk

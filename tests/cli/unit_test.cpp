// The pieces vrix commands share: formatting, JSON strings, retry policy,
// request pacer, settings, checkpoint files and the progress meter.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <json/json.h>

#include "checkpoint.h"
#include "format.h"
#include "pacer.h"
#include "progress.h"
#include "retry.h"
#include "settings.h"
#include "temp_dir.h"

namespace vrixcli {
namespace {

TEST(Format, GroupsThousandsAndBinaryUnits) {
  const std::pair<std::uint64_t, const char*> groups[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {1000000, "1,000,000"},
      {13201094656ULL, "13,201,094,656"}, {18446744073709551615ULL, "18,446,744,073,709,551,615"}};
  for (auto& [n, text] : groups) {
    SCOPED_TRACE(n);
    EXPECT_EQ(GroupThousands(n), text);
  }
  const std::pair<std::uint64_t, const char*> sizes[] = {
      {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KiB"}, {1536, "1.5 KiB"},
      {1048575, "1.0 MiB"}, {13201094656ULL, "12.3 GiB"}, {1ULL << 40, "1.0 TiB"},
      {18446744073709551615ULL, "16.0 EiB"}};
  for (auto& [n, text] : sizes) {
    SCOPED_TRACE(n);
    EXPECT_EQ(HumanBytes(n), text);
  }
}

TEST(Format, JsonStringsEscapeWhatMustBeAndLatin1ForBrokenUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {std::string("nl\n\t\x01\x1f\x7f", 7), "\"nl\\n\\t\\u0001\\u001f\x7f\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"Zo\xc3\xab \xe2\x82\xac \xf0\x9f\x98\x80", "\"Zo\xc3\xab \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xff\xfe", "\"\\u00ff\\u00fe\""},
      {"\xc0\xaf", "\"\\u00c0\\u00af\""},                 // overlong "/"
      {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},      // surrogate
      {"\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},  // above U+10FFFF
      {"\xe2\x82", "\"\\u00e2\\u0082\""},                 // cut short
  };
  for (auto& [in, want] : cases) {
    SCOPED_TRACE(want);
    EXPECT_EQ(JsonString(in), want);
  }
}

TEST(Format, JsonStringsOfRandomBytesParseBack) {
  // JsonCpp as the second reader: every output parses, and a name that is
  // well-formed UTF-8 reads back unchanged.
  std::mt19937 rng(42);
  Json::CharReaderBuilder builder;
  builder["strictRoot"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  int latin1_cases = 0;
  for (int i = 0; i < 2000; ++i) {
    std::string name(rng() % 24, '\0');
    for (auto& c : name) c = static_cast<char>(rng() % 3 == 0 ? rng() % 0x80 : rng());
    std::string text = "[" + JsonString(name) + "]";
    Json::Value v;
    std::string errors;
    ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, &errors))
        << text << errors;
    // Only bytes outside well-formed UTF-8 come out as \u0080..\u00ff.
    const std::string escaped = JsonString(name);
    bool latin1 = false;
    for (std::size_t k = escaped.find("\\u00"); k != std::string::npos;
         k = escaped.find("\\u00", k + 1)) {
      latin1 = latin1 || (escaped[k + 4] >= '8');
    }
    if (!latin1) {
      EXPECT_EQ(v[0].asString(), name);
    }
    if (latin1) ++latin1_cases;
  }
  EXPECT_GT(latin1_cases, 100);
  EXPECT_LT(latin1_cases, 2000);
}

TEST(Retry, BackoffIsCappedFullJitterAndHonoursRetryAfter) {
  RetryPolicy policy;
  std::mt19937_64 rng(1);
  for (int retry = 0; retry < 20; ++retry) {
    SCOPED_TRACE(retry);
    long long ceiling = std::min<long long>(20000, 100LL << std::min(retry, 30));
    long long low = ceiling, high = 0;
    for (int i = 0; i < 400; ++i) {
      long long d = BackoffDelay(policy, retry, -1, rng).count();
      ASSERT_GE(d, 0);
      ASSERT_LE(d, ceiling);
      low = std::min(low, d);
      high = std::max(high, d);
    }
    EXPECT_LT(low, ceiling / 4) << "jitter reaches down";
    EXPECT_GT(high, ceiling * 3 / 4) << "and up";
  }
  EXPECT_EQ(BackoffDelay(policy, 0, 3, rng).count(), 3000);
  EXPECT_EQ(BackoffDelay(policy, 0, 0, rng).count(), 0);
  EXPECT_EQ(BackoffDelay(policy, 5, 3600, rng).count(), 20000) << "capped";
}

TEST(Retry, JudgesTransientAndFinalFailures) {
  auto status = [](long http, int curl = 0, long after = -1) {
    vrixsdk::TransferStatus t;
    t.http_status = http;
    t.curl_code = curl;
    t.retry_after_seconds = after;
    return t;
  };
  const std::string local_http = "{\"code\":-28997,\"message\":\"http server error\"}\n";
  const std::string local_json = "{\"code\":-28997,\"message\":\"json decode error\"}\n";
  const std::string local_field = "{\"code\":-29494,\"message\":\"bucketId is null\"}\n";
  const std::string service = "{\"code\":30001,\"msg\":\"object not found\"}";
  struct Case {
    const char* name;
    bool ok;
    std::string reply;
    vrixsdk::TransferStatus transfer;
    Verdict verdict;
    long retry_after;
  } cases[] = {
      {"success", true, "{\"code\":0}", status(200), Verdict::kOk, -1},
      {"connection refused", false, local_http, status(0, 7), Verdict::kTransient, -1},
      {"503 with Retry-After", false, local_http, status(503, 0, 4), Verdict::kTransient, 4},
      {"429 with Retry-After", false, local_http, status(429, 0, 2), Verdict::kTransient, 2},
      {"500 ignores Retry-After", false, local_http, status(500, 0, 9), Verdict::kTransient, -1},
      {"404", false, local_http, status(404), Verdict::kFinal, -1},
      {"403", false, local_http, status(403), Verdict::kFinal, -1},
      {"not JSON", false, local_json, status(200), Verdict::kTransient, -1},
      {"refused locally", false, local_field, status(0), Verdict::kFinal, -1},
      {"service code", false, service, status(200), Verdict::kFinal, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Attempt a = JudgeAttempt(c.ok, c.reply, c.transfer);
    EXPECT_EQ(a.verdict, c.verdict);
    EXPECT_EQ(a.retry_after_seconds, c.retry_after);
  }
}

TEST(Retry, RunsUpToTheRetriesAndSleepsBetween) {
  RetryPolicy policy;
  policy.retries = 3;
  std::mt19937_64 rng(5);
  struct Case {
    std::vector<Verdict> script;
    Verdict result;
    int tries;
  } cases[] = {
      {{Verdict::kOk}, Verdict::kOk, 1},
      {{Verdict::kTransient, Verdict::kTransient, Verdict::kOk}, Verdict::kOk, 3},
      {{Verdict::kTransient, Verdict::kFinal, Verdict::kOk}, Verdict::kFinal, 2},
      {{Verdict::kTransient, Verdict::kTransient, Verdict::kTransient, Verdict::kTransient,
        Verdict::kOk},
       Verdict::kTransient, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tries);
    int tries = 0, sleeps = 0, paced = 0;
    Verdict v = RunWithRetry(
        policy, [&] { return Attempt{c.script[static_cast<std::size_t>(tries++)], 1}; },
        [&](std::chrono::milliseconds d) {
          ++sleeps;
          EXPECT_EQ(d.count(), 1000);  // the Retry-After of the attempt
        },
        rng, [&] { ++paced; });
    EXPECT_EQ(v, c.result);
    EXPECT_EQ(tries, c.tries);
    EXPECT_EQ(paced, c.tries);
    EXPECT_EQ(sleeps, c.tries - 1);
  }
}

// A clock that only moves when someone sleeps.
struct FakeClock {
  std::mutex mu;
  TokenBucket::Clock::time_point now{};
  std::vector<TokenBucket::Clock::time_point> wakes;
  TokenBucket::NowFn Now() {
    return [this] {
      std::lock_guard<std::mutex> l(mu);
      return now;
    };
  }
  TokenBucket::SleepUntilFn SleepUntil() {
    return [this](TokenBucket::Clock::time_point t) {
      std::lock_guard<std::mutex> l(mu);
      wakes.push_back(t);
    };
  }
};

TEST(Pacer, SpacesRequestsAtTheRateAcrossThreads) {
  FakeClock clock;
  TokenBucket pacer(10.0, 1.0, clock.Now(), clock.SleepUntil());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) pacer.Acquire();
    });
  }
  for (auto& t : threads) t.join();
  // The first token is there at once; 99 more at 10 per second.
  ASSERT_EQ(clock.wakes.size(), 99u);
  auto last = *std::max_element(clock.wakes.begin(), clock.wakes.end());
  EXPECT_NEAR(std::chrono::duration<double>(last - clock.now).count(), 9.9, 1e-6);
  std::sort(clock.wakes.begin(), clock.wakes.end());
  for (std::size_t i = 1; i < clock.wakes.size(); ++i) {
    EXPECT_NEAR(std::chrono::duration<double>(clock.wakes[i] - clock.wakes[i - 1]).count(), 0.1, 1e-6);
  }
}

TEST(Pacer, RefillsWithTimeUpToTheBurst) {
  FakeClock clock;
  TokenBucket pacer(2.0, 3.0, clock.Now(), clock.SleepUntil());
  for (int i = 0; i < 3; ++i) pacer.Acquire();
  EXPECT_TRUE(clock.wakes.empty()) << "a burst of three";
  clock.now += std::chrono::seconds(100);
  for (int i = 0; i < 3; ++i) pacer.Acquire();
  EXPECT_TRUE(clock.wakes.empty()) << "refilled, but never beyond the burst";
  pacer.Acquire();
  ASSERT_EQ(clock.wakes.size(), 1u);
  EXPECT_NEAR(std::chrono::duration<double>(clock.wakes[0] - clock.now).count(), 0.5, 1e-6);
  TokenBucket unlimited(0);
  unlimited.Acquire();  // returns at once
}

TEST(Settings, FlagThenEnvironmentThenDefault) {
  std::map<std::string, std::string> env;
  auto lookup = [&](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  Settings s;
  SettingsError error;
  ASSERT_TRUE(ResolveSettings(GlobalFlags(), lookup, &s, &error)) << error.message;
  EXPECT_EQ(s.jobs, 16);
  EXPECT_EQ(s.retries, 10);
  EXPECT_EQ(s.tps_limit, 0);
  EXPECT_EQ(s.progress, ProgressMode::kAuto);
  EXPECT_FALSE(s.timeout_given);

  env = {{"VRIX_JOBS", "8"}, {"VRIX_RETRIES", "0"}, {"VRIX_TPS_LIMIT", "2.5"},
         {"VRIX_TIMEOUT", "30"}, {"VRIX_JSON", "1"}, {"VRIX_PROGRESS", "0"},
         {"VRIX_BUCKET", "b"}, {"VRIX_CONFIG", "/c.ini"}};
  ASSERT_TRUE(ResolveSettings(GlobalFlags(), lookup, &s, &error)) << error.message;
  EXPECT_EQ(s.jobs, 8);
  EXPECT_EQ(s.retries, 0);
  EXPECT_EQ(s.tps_limit, 2.5);
  EXPECT_EQ(s.client.request_timeout_seconds, 30);
  EXPECT_LE(s.client.connect_timeout_seconds, 30);
  EXPECT_TRUE(s.json);
  EXPECT_EQ(s.progress, ProgressMode::kOff);
  EXPECT_EQ(s.bucket_override, "b");
  EXPECT_EQ(s.config_path, "/c.ini");

  GlobalFlags flags;
  flags.Set(SettingId::kJobs, "3");
  flags.Set(SettingId::kProgress, "1");
  flags.Set(SettingId::kBucket, "flag");
  flags.Set(SettingId::kApiHost, "127.0.0.1:1");
  ASSERT_TRUE(ResolveSettings(flags, lookup, &s, &error)) << error.message;
  EXPECT_EQ(s.jobs, 3);
  EXPECT_EQ(s.progress, ProgressMode::kOn);
  EXPECT_EQ(s.bucket_override, "flag");
  EXPECT_EQ(s.client.api_host, "127.0.0.1:1");

  const std::pair<const char*, const char*> bad[] = {
      {"VRIX_JOBS", "0"}, {"VRIX_JOBS", "257"}, {"VRIX_JOBS", "4x"}, {"VRIX_RETRIES", "-1"},
      {"VRIX_TPS_LIMIT", "fast"}, {"VRIX_TPS_LIMIT", "-1"}, {"VRIX_TIMEOUT", "0"},
      {"VRIX_JSON", "maybe"}, {"VRIX_PROGRESS", "2"}};
  for (auto& [name, value] : bad) {
    SCOPED_TRACE(std::string(name) + "=" + value);
    env = {{name, value}};
    EXPECT_FALSE(ResolveSettings(GlobalFlags(), lookup, &s, &error));
    EXPECT_NE(error.message.find(name), std::string::npos) << error.message;
  }
}

TEST(Checkpoint, RoundTripsAnyBytesAndRefusesAnotherWalk) {
  vrixtest::TempDir dir;
  const std::string file = dir.path() + "/walk.ckpt";
  std::string payload, error;
  EXPECT_EQ(ReadCheckpoint(file, "b", "/", &payload, &error), CheckpointRead::kAbsent);

  Checkpoint c{"bucket\n1", std::string("/p\0q\n", 5), std::string("end\n\0\xff payload", 15)};
  ASSERT_TRUE(WriteCheckpoint(file, c, &error)) << error;
  ASSERT_EQ(ReadCheckpoint(file, c.bucket, c.path, &payload, &error), CheckpointRead::kLoaded);
  EXPECT_EQ(payload, c.payload);
  c.payload = "second";
  ASSERT_TRUE(WriteCheckpoint(file, c, &error)) << error;
  ASSERT_EQ(ReadCheckpoint(file, c.bucket, c.path, &payload, &error), CheckpointRead::kLoaded);
  EXPECT_EQ(payload, "second");
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u) << "private to its owner";

  EXPECT_EQ(ReadCheckpoint(file, "other", c.path, &payload, &error), CheckpointRead::kMismatch);
  EXPECT_EQ(ReadCheckpoint(file, c.bucket, "/", &payload, &error), CheckpointRead::kMismatch);
  EXPECT_NE(error.find("belongs to bucket"), std::string::npos);

  // Every cut of the file, and a changed length, is refused.
  const std::string whole = SerializeCheckpoint(c);
  Checkpoint out;
  EXPECT_TRUE(ParseCheckpoint(whole, &out));
  for (std::size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(ParseCheckpoint(whole.substr(0, n), &out));
  }
  std::string longer = whole;
  longer.replace(longer.find("payload 6"), 9, "payload 7");
  EXPECT_FALSE(ParseCheckpoint(longer, &out));
  EXPECT_FALSE(ParseCheckpoint(whole + "x", &out));
  const std::string junk = dir.WriteFile("junk", "not a checkpoint");
  EXPECT_EQ(ReadCheckpoint(junk, "b", "/", &payload, &error), CheckpointRead::kCorrupt);

  // A write into a folder that is not there fails and leaves the old file.
  EXPECT_FALSE(WriteCheckpoint(dir.path() + "/no/such", c, &error));
  EXPECT_FALSE(error.empty());
}

TEST(Progress, LinesCarryTheCounts) {
  EXPECT_EQ(RenderWalkLine(1000000, 10101, 13201094656ULL, 123.45, 3725),
            "1,000,000 files  10,101 dirs  12.3 GiB  123.5 pages/s  1:02:05");
  EXPECT_EQ(RenderTransferLine(512, 1024, 2), "512 B / 1.0 KiB (50%)  256 B/s  ETA 0:02  0:02");
  EXPECT_EQ(RenderTransferLine(0, 0, 0), "0 B / 0 B  0 B/s  ETA --:--  0:00");
}

TEST(Progress, RedrawsOnATerminalWhileCountsMove) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ASSERT_LE(ProgressMeter::kRefresh.count(), 500) << "at least twice a second";
  std::string seen;
  auto read_until = [&](const std::string& want) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 500) > 0) {
        char buf[512];
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
      }
    }
    return seen.find(want) != std::string::npos;
  };
  {
    ProgressMeter meter(true, slave, ProgressKind::kWalk);
    EXPECT_TRUE(read_until("0 files  0 dirs")) << seen;
    meter.counters().files = 1234;
    meter.counters().dirs = 5;
    EXPECT_TRUE(read_until("1,234 files  5 dirs")) << seen;
    meter.Stop();
    EXPECT_TRUE(read_until("\r\x1b[K"));
  }
  seen.clear();
  {
    ProgressMeter off(false, slave, ProgressKind::kWalk);
    off.counters().files = 99;
  }
  ::close(slave);
  char buf[64];
  pollfd p{master, POLLIN, 0};
  bool readable = ::poll(&p, 1, 0) > 0 && ::read(master, buf, sizeof buf) > 0;
  EXPECT_FALSE(readable) << "a disabled meter writes nothing";
  ::close(master);
}

}  // namespace
}  // namespace vrixcli

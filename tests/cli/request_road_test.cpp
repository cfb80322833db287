// vrix end to end: every request of a run goes down one road, the run's
// client. --tps-limit paces every command, however many threads it runs; a
// failure another try cannot mend is tried once; and a reply whose members
// have the wrong type ends the run with one line, never a crash.
#include <netdb.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "cli_env.h"
#include "counting_relay.h"
#include "hostile_server.h"

namespace clitest {
namespace {

using Clock = std::chrono::steady_clock;
using vrixtest::ProcessOptions;
using vrixtest::ProcessResult;
using vrixtest::TempDir;

// A run of vrix and how long it took, process start to exit.
struct TimedRun {
  ProcessResult result;
  double seconds = 0;
};

// The most arrivals that fall in any closed window of `window`.
std::size_t BusiestWindow(std::vector<Clock::time_point> arrivals, Clock::duration window) {
  std::sort(arrivals.begin(), arrivals.end());
  std::size_t most = 0;
  for (std::size_t first = 0, last = 0; first < arrivals.size(); ++first) {
    while (last < arrivals.size() && arrivals[last] - arrivals[first] <= window) ++last;
    most = std::max(most, last - first);
  }
  return most;
}

std::vector<Clock::time_point> Arrivals() {
  std::vector<Clock::time_point> out;
  for (const vrixemu::RecordedRequest& r : Emu().Requests()) out.push_back(r.arrival);
  return out;
}

// Whether `err` is exactly one line, "vrix: ...\n".
bool OneLine(const std::string& err) {
  return err.rfind("vrix: ", 0) == 0 && !err.empty() && err.back() == '\n' &&
         std::count(err.begin(), err.end(), '\n') == 1;
}

class RoadTest : public CliBucketTest {
 protected:
  void SetUp() override {
    CliBucketTest::SetUp();
    Emu().ClearFaults();
  }
  void TearDown() override { Emu().ClearFaults(); }

  // vrix with the configuration file and `args`, timed, with the emulator's
  // log cleared first so it holds this run's requests only.
  TimedRun Run(std::vector<std::string> args, ProcessOptions options = ProcessOptions()) {
    args.insert(args.begin(), {"--config", conf_});
    // A proxy would stand between vrix and the hosts these tests name.
    for (const char* proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                              "all_proxy", "ALL_PROXY"}) {
      options.env.emplace(proxy, "");
    }
    Emu().ClearLog();
    TimedRun run;
    const Clock::time_point start = Clock::now();
    run.result = Vrix(args, options);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return run;
  }
};

// ---- pacing --------------------------------------------------------------------

constexpr int kRate = 5;  // --tps-limit of the pacing cases

struct PacingCase {
  const char* name;
  // Seeds the bucket and returns the command's arguments.
  std::function<std::vector<std::string>()> prepare;
  // Checks what the command did.
  std::function<void(const ProcessResult&)> check;
};

TEST_F(RoadTest, TpsLimitPacesEveryRequestOfEveryCommand) {
  const std::string parts_file(20 * 1024 + 100, 'p');
  const PacingCase cases[] = {
      {"du with 8 jobs over 8 directories",
       [this]() -> std::vector<std::string> {
         for (int i = 0; i < 8; ++i) Emu().PutFile(bucket_, "/t/d" + std::to_string(i) + "/f", "x");
         return {"du", "/t"};
       },
       [](const ProcessResult& r) {
         EXPECT_NE(r.out.find("8 files  8 dirs"), std::string::npos) << r.out;
       }},
      {"get -r of five files",
       [this]() -> std::vector<std::string> {
         for (char c = 'a'; c <= 'e'; ++c) Emu().PutFile(bucket_, std::string("/g/") + c, {c, c});
         return {"get", "-r", "/g", dir_.path() + "/down"};
       },
       [this](const ProcessResult&) {
         for (char c = 'a'; c <= 'e'; ++c) {
           EXPECT_EQ(vrixtest::ReadWholeFile(dir_.path() + "/down/" + c), std::string({c, c}));
         }
       }},
      {"rm -r of three directories of two files",
       [this]() -> std::vector<std::string> {
         for (int d = 0; d < 3; ++d) {
           for (int f = 0; f < 2; ++f) {
             Emu().PutFile(bucket_, "/r/s" + std::to_string(d) + "/f" + std::to_string(f), "x");
           }
         }
         return {"rm", "-r", "/r"};
       },
       [this](const ProcessResult&) {
         EXPECT_FALSE(Emu().FileContent(bucket_, "/r/s0/f0"));
         EXPECT_NE(Run({"stat", "/r"}).result.err.find("not found"), std::string::npos);
       }},
      {"put of 21 parts",
       [this, &parts_file]() -> std::vector<std::string> {
         return {"put", "--part-size", "1k", dir_.WriteFile("parts.bin", parts_file), "/p.bin"};
       },
       [this, &parts_file](const ProcessResult&) {
         EXPECT_EQ(Emu().FileContent(bucket_, "/p.bin"), parts_file);
       }},
  };
  for (const PacingCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--jobs", "8", "--tps-limit", std::to_string(kRate)};
    for (std::string& a : c.prepare()) args.push_back(std::move(a));
    TimedRun run = Run(args);
    // Taken before `check`, which may run vrix again.
    const std::vector<Clock::time_point> arrivals = Arrivals();
    ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
    c.check(run.result);

    const std::size_t n = arrivals.size();
    // Enough requests that unpaced they would bunch up, and paced they
    // take several seconds.
    EXPECT_GE(n, 16u);
    // A bucket of one token: any window of t seconds holds at most
    // 1 + rate * t requests.
    EXPECT_LE(BusiestWindow(arrivals, std::chrono::seconds(2)), std::size_t{2 * kRate + 1});
    EXPECT_GE(run.seconds, static_cast<double>(n - 1) / kRate) << n << " requests";
  }
}

// ---- final failures ------------------------------------------------------------

struct FinalCase {
  const char* name;
  std::vector<std::string> args;
  const char* api;    // of the one request
  const char* cause;  // in the one line on standard error
};

TEST_F(RoadTest, AServiceRefusalIsNeverTriedAgain) {
  const FinalCase cases[] = {
      {"get -r of a missing directory", {"get", "-r", "/missing", dir_.path() + "/down"},
       "/api/vrix_get_meta", "not found"},
      {"rm -r of a missing path", {"rm", "-r", "/missing"}, "/api/vrix_get_meta", "not found"},
      {"rm -r --force / of a missing bucket",
       {"--bucket", "no-such-bucket", "rm", "-r", "--force", "/"}, "/api/vrix_list_file",
       "bucket not found"},
      {"bucket rm --force of a missing bucket", {"bucket", "rm", "--force", "no-such-bucket"},
       "/api/vrix_list_file", "bucket not found"},
      // The walks' two ways of listing: pages fetched ahead by the jobs,
      // and one level only.
      {"du of a missing directory", {"du", "/missing"}, "/api/vrix_list_file",
       "directory not found"},
      {"ls of a missing directory", {"ls", "/missing"}, "/api/vrix_list_file",
       "directory not found"},
      // A rename that was never sent before is not checked for having been
      // done.
      {"mv of a missing path", {"mv", "/missing", "/elsewhere"}, "/api/vrix_rename", "not found"},
      {"get of a missing file", {"get", "/missing", dir_.path() + "/f"}, "/api/vrix_get_meta",
       "not found"},
  };
  for (const FinalCase& c : cases) {
    SCOPED_TRACE(c.name);
    TimedRun run = Run(c.args);  // the default retries: ten
    EXPECT_EQ(run.result.exit_status, 1) << run.result.err;
    EXPECT_TRUE(OneLine(run.result.err)) << run.result.err;
    EXPECT_NE(run.result.err.find(c.cause), std::string::npos) << run.result.err;
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(Emu().Requests().size(), 1u);
    EXPECT_EQ(RequestsTo(c.api).size(), 1u);
    // Ten tries with backoff would take some thirty seconds.
    EXPECT_LT(run.seconds, 5.0);
  }
}

// ---- replies of the wrong type -------------------------------------------------

struct BadReplyCase {
  const char* name;
  const char* api;   // the API whose reply is replaced
  const char* body;  // the reply, status 200
  std::vector<std::string> args;
  int exit_status;
  const char* out_has;  // with status 0
  int api_requests;     // requests to `api` the run makes
};

TEST_F(RoadTest, RepliesOfTheWrongTypeEndTheRunWithOneLine) {
  Emu().PutFile(bucket_, "/f", "abc");
  Emu().MakeDir(bucket_, "/d");
  const BadReplyCase cases[] = {
      // The largest size a stat reply can hold is read as it is ...
      {"stat: size 2^64-1", "/api/vrix_get_meta",
       R"({"code":0,"data":{"type":1,"size":18446744073709551615}})", {"stat", "/f"}, 0,
       "size: 18446744073709551615\n", 1},
      // ... and a download then finds fewer bytes than that.
      {"get: size 2^64-1", "/api/vrix_get_meta",
       R"({"code":0,"data":{"type":1,"size":18446744073709551615}})",
       {"get", "/f", dir_.path() + "/f"}, 1, "", 1},
      {"stat: size 1e19", "/api/vrix_get_meta", R"({"code":0,"data":{"type":1,"size":1e19}})",
       {"stat", "/f"}, 1, "", 2},
      {"stat: size as text", "/api/vrix_get_meta", R"({"code":0,"data":{"type":1,"size":"3"}})",
       {"stat", "/f"}, 1, "", 2},
      {"stat: size negative", "/api/vrix_get_meta", R"({"code":0,"data":{"type":1,"size":-3}})",
       {"stat", "/f"}, 1, "", 2},
      {"stat: data as text", "/api/vrix_get_meta", R"({"code":0,"data":"abc"})", {"stat", "/f"},
       1, "", 2},
      {"stat: type as text", "/api/vrix_get_meta", R"({"code":0,"data":{"type":"1"}})",
       {"stat", "/f"}, 1, "", 2},
      {"stat: code as text", "/api/vrix_get_meta", R"({"code":"0","data":{"type":1}})",
       {"stat", "/f"}, 1, "", 2},
      {"bucket ls: a list of numbers", "/api/vrix_list_bucket",
       R"({"code":0,"data":{"buckets":[1,2]}})", {"bucket", "ls"}, 1, "", 2},
      {"bucket ls: data a list of numbers", "/api/vrix_list_bucket", R"({"code":0,"data":[1,2]})",
       {"bucket", "ls"}, 1, "", 2},
      {"ls: files not a list", "/api/vrix_list_file", R"({"code":0,"data":{"files":"abc"}})",
       {"ls", "/d"}, 1, "", 2},
      {"ls: files a list of numbers", "/api/vrix_list_file", R"({"code":0,"data":{"files":[1,2]}})",
       {"ls", "/d"}, 1, "", 2},
      {"du: data a list", "/api/vrix_list_file", R"({"code":0,"data":[]})", {"du", "/d"}, 1, "",
       2},
  };
  for (const BadReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Emu().ClearFaults();
    vrixemu::Fault fault;
    fault.api = c.api;
    fault.kind = vrixemu::FaultKind::kStatus;
    fault.status = 200;
    fault.body = c.body;
    fault.count = 100;
    Emu().AddFault(fault);
    std::vector<std::string> args = {"--retries", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    TimedRun run = Run(args);
    EXPECT_EQ(run.result.signal, 0) << run.result.err;
    EXPECT_EQ(run.result.exit_status, c.exit_status) << run.result.err;
    if (c.exit_status == 0) {
      EXPECT_NE(run.result.out.find(c.out_has), std::string::npos) << run.result.out;
      EXPECT_EQ(run.result.err, "");
    } else {
      EXPECT_TRUE(OneLine(run.result.err)) << run.result.err;
      EXPECT_EQ(run.result.out, "");
    }
    // A reply that cannot be read counts as a failed try: tried again within
    // the retries, then the run ends.
    EXPECT_EQ(RequestsTo(c.api).size(), static_cast<std::size_t>(c.api_requests));
  }
}

// ---- hosts that cannot be reached as named -------------------------------------

constexpr char kUnresolvable[] = "vrix-road-test.invalid";

TEST_F(RoadTest, AHostThatDoesNotResolveIsTriedOnce) {
  {
    // Only meaningful where the resolver says no, and says it fast.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const Clock::time_point start = Clock::now();
    const int rc = ::getaddrinfo(kUnresolvable, "80", &hints, &found);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    if (found != nullptr) ::freeaddrinfo(found);
    if (rc == 0 || took > 1.0) GTEST_SKIP() << kUnresolvable << " resolves, or slowly, here";
  }
  Emu().PutFile(bucket_, "/f", "abc");
  struct HostCase {
    const char* name;
    std::vector<std::string> args;
    std::size_t emulator_requests;  // what still reached the emulator
  } cases[] = {
      {"API host", {"--api-host", kUnresolvable, "stat", "/f"}, 0},
      // stat and the bucket's acl go to the emulator; the download does not.
      {"download host",
       {"--download-host", kUnresolvable, "get", "/f", dir_.path() + "/f"}, 2},
  };
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--retries", "100"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessOptions options;
    options.timeout_seconds = 30;
    TimedRun run = Run(args, options);
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.exit_status, 1) << run.result.err;
    EXPECT_TRUE(OneLine(run.result.err)) << run.result.err;
    EXPECT_NE(run.result.err.find(kUnresolvable), std::string::npos) << run.result.err;
    EXPECT_EQ(Emu().Requests().size(), c.emulator_requests);
    // A hundred tries with backoff would take many minutes.
    EXPECT_LT(run.seconds, 5.0);
  }
}

// A certificate for 127.0.0.1 that signs itself, so nothing trusts it.
struct SelfSignedCertificate {
  TempDir dir;
  std::string cert = dir.path() + "/cert.pem";
  std::string key = dir.path() + "/key.pem";
  vrixtest::ProcessResult made = vrixtest::RunProcess(
      {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
       "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
       "subjectAltName=IP:127.0.0.1"});
};

TEST_F(RoadTest, ACertificateThatDoesNotVerifyIsTriedOnce) {
  SelfSignedCertificate certificate;
  ASSERT_EQ(certificate.made.exit_status, 0) << certificate.made.err;
  vrixemu::Options tls;
  tls.tls_cert_file = certificate.cert;
  tls.tls_key_file = certificate.key;
  vrixemu::Emulator tls_emulator(tls);
  tls_emulator.AddAccount(kAccessId, kSecretKey, kSecretId);
  tls_emulator.PutFile(bucket_, "/f", "abc");
  tls_emulator.Start();
  Emu().PutFile(bucket_, "/f", "abc");

  struct TlsCase {
    const char* name;
    const char* flag;  // the host that speaks TLS through the relay
    std::vector<std::string> args;
    std::size_t emulator_requests;  // what reached the plain emulator
  } cases[] = {
      {"API host", "--api-host", {"stat", "/f"}, 0},
      {"download host", "--download-host", {"get", "/f", dir_.path() + "/f"}, 2},
  };
  for (const TlsCase& c : cases) {
    SCOPED_TRACE(c.name);
    vrixtest::CountingRelay relay(tls_emulator.port());
    tls_emulator.ClearLog();
    std::vector<std::string> args = {"--retries", "100", c.flag, "https://" + relay.HostPort()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessOptions options;
    options.timeout_seconds = 30;
    options.env["VRIX_CA_FILE"] = "";
    TimedRun run = Run(args, options);
    EXPECT_FALSE(run.result.timed_out);
    EXPECT_EQ(run.result.exit_status, 1) << run.result.err;
    EXPECT_TRUE(OneLine(run.result.err)) << run.result.err;
    EXPECT_NE(run.result.err.find("certificate"), std::string::npos) << run.result.err;
    EXPECT_EQ(relay.Connections(), 1);
    EXPECT_TRUE(tls_emulator.Requests().empty()) << "nothing got past the handshake";
    EXPECT_EQ(Emu().Requests().size(), c.emulator_requests);
    EXPECT_LT(run.seconds, 5.0);
  }
}

// The proxy variables are read once per run, and as libcurl reads them: a
// request goes through the proxy they name unless no_proxy excepts its
// host, and HTTP_PROXY is never read for http:// (CGI programs get it from a
// request header).
TEST_F(RoadTest, ProxyVariablesAreReadAsLibcurlReadsThem) {
  Emu().PutFile(bucket_, "/f", "abc");
  vrixtest::HostileServer proxy(vrixtest::HostileReply::Huge(502, 10));
  const std::string url = "http://" + proxy.HostPort();
  struct ProxyCase {
    const char* name;
    std::map<std::string, std::string> env;
    bool via_proxy;
  } cases[] = {
      {"http_proxy", {{"http_proxy", url}}, true},
      {"all_proxy", {{"all_proxy", url}}, true},
      {"ALL_PROXY", {{"ALL_PROXY", url}}, true},
      {"HTTP_PROXY is not read", {{"HTTP_PROXY", url}}, false},
      {"https_proxy is for https only", {{"https_proxy", url}}, false},
      {"no_proxy excepts the host", {{"http_proxy", url}, {"no_proxy", "127.0.0.1"}}, false},
      {"NO_PROXY too", {{"all_proxy", url}, {"NO_PROXY", "127.0.0.1"}}, false},
  };
  for (const ProxyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessOptions options;
    options.env = {{"no_proxy", ""}, {"NO_PROXY", ""}};  // none but the row's
    for (const auto& [name, value] : c.env) options.env[name] = value;
    const int before = proxy.Requests();
    TimedRun run = Run({"--retries", "0", "stat", "/f"}, options);
    if (c.via_proxy) {
      EXPECT_GT(proxy.Requests(), before);
      EXPECT_EQ(run.result.exit_status, 1) << run.result.err;
      EXPECT_TRUE(Emu().Requests().empty());
    } else {
      EXPECT_EQ(proxy.Requests(), before);
      EXPECT_EQ(run.result.exit_status, 0) << run.result.err;
    }
  }
}

}  // namespace
}  // namespace clitest

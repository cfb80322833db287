// The client and the built tools end to end: HTTPS with a throwaway CA made
// by the openssl command, download URLs of awkward names fetched by their
// printed URLs, per-client download hosts, and the count tool against the
// hostile server.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "client_test_util.h"
#include "emulator.h"
#include "hostile_server.h"
#include "process.h"
#include "temp_dir.h"
#include "vrixsdk/VRIX.h"

namespace clienttest {
namespace {

using vrixsdk::ClientOptions;
using vrixsdk::VRIX;
using vrixsdk::VRIXParams;
using vrixtest::HostileReply;
using vrixtest::HostileServer;
using vrixtest::ProcessOptions;
using vrixtest::ProcessResult;
using vrixtest::RunProcess;
using vrixtest::TempDir;

// The account every emulator in this file holds; the tools read it from the config that
// WriteConfig writes.
constexpr char kId[] = "10001";
constexpr char kKey[] = "e2e-Secret/Key+";
constexpr char kSid[] = "AKIDe2e";

// Writes the tools' config (SrcStorageInfo) for this account and the given bucket, always under
// the name tool.ini in `dir`, and returns its path.
std::string WriteConfig(const TempDir& dir, const std::string& bucket) {
  return dir.WriteFile("tool.ini", std::string("[SrcStorageInfo]\n") + "SrcStorageAppId=" + kId +
                                       "\nSrcStorageAccessKey=" + kSid +
                                       "\nSrcStorageSecretKey=" + kKey +
                                       "\nSrcStorageBucket=" + bucket + "\n");
}

// Splits on '\n'. A trailing newline adds no empty last line, and text after the last newline is
// kept as a line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// A CA and a certificate for 127.0.0.1 signed by it, made with the openssl
// command for this test only.
struct Certificates {
  TempDir dir;
  std::string ca, cert, key;
  bool ok = false;

  Certificates() {
    ca = dir.path() + "/ca.pem";
    cert = dir.path() + "/server.pem";
    key = dir.path() + "/server.key";
    const std::string ca_key = dir.path() + "/ca.key", csr = dir.path() + "/server.csr";
    const std::string ext = dir.WriteFile("ext.cnf", "subjectAltName=IP:127.0.0.1\n");
    const std::vector<std::vector<std::string>> steps = {
        {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
         "ec_paramgen_curve:P-256", "-nodes", "-keyout", ca_key, "-out", ca, "-days", "2",
         "-subj", "/CN=vrix test CA", "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign"},
        {"/usr/bin/openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
         "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"},
        {"/usr/bin/openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key,
         "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", ext},
    };
    for (const auto& argv : steps) {
      ProcessResult r = RunProcess(argv);
      // The first failing step records a test failure with openssl's stderr and leaves ok false,
      // so the caller's ASSERT stops the test.
      if (r.exit_status != 0) {
        ADD_FAILURE() << argv[1] << ": " << r.err;
        return;
      }
    }
    ok = true;
  }
};

class EndToEndTest : public testing::Test {
 protected:
  void SetUp() override { ClearProxyEnvironment(); }

  // Runs the count tool on a config written for `bucket`, with the given environment and a
  // 120-second limit.
  static ProcessResult Count(const std::string& bucket, std::map<std::string, std::string> env,
                             const TempDir& dir) {
    ProcessOptions options;
    options.env = std::move(env);
    options.timeout_seconds = 120;
    return RunProcess({VRIX_FILE_NUM_BIN, WriteConfig(dir, bucket)}, options);
  }
};

TEST_F(EndToEndTest, HttpsWithTheCaFileAndNothingAnsweredWithoutIt) {
  Certificates certs;
  ASSERT_TRUE(certs.ok);
  vrixemu::Options eo;
  eo.tls_cert_file = certs.cert;
  eo.tls_key_file = certs.key;
  vrixemu::Emulator emu(eo);
  emu.AddAccount(kId, kKey, kSid);
  // Two files lie under /x and one at the root, so the listing of /x and the tool's count of the
  // bucket see different sets.
  emu.PutFile("b", "/x/1.txt", "one");
  emu.PutFile("b", "/x/2.txt", "two");
  emu.PutFile("b", "/3.txt", "three");
  emu.Start();
  const std::string https = "https://" + emu.HostPort();
  TempDir dir;

  // The SDK: listing over HTTPS, and download URLs that start with https.
  ClientOptions options;
  options.api_host = https;
  options.download_host = https;
  options.ca_file = certs.ca;
  VRIX client(kId, kKey, kSid, options);
  VRIXParams list = {{"bucketId", "b"}, {"path", "/x"}};
  std::string response;
  ASSERT_TRUE(client.LISTFILE(response, list)) << response << " " << client.LastTransfer().error;
  EXPECT_EQ(client.GetUrl().rfind(https + "/api/vrix_list_file?", 0), 0u);
  VRIXParams file = {{"bucketId", "b"}, {"path", "/3.txt"}};
  ASSERT_TRUE(client.GETDownLoadUrl(response, file)) << response;
  EXPECT_EQ(response.rfind(https + "/", 0), 0u) << response;
  // The printed URL is fetched with plain libcurl, trusting the test CA file.
  Fetched fetched = FetchUrl(response, certs.ca);
  EXPECT_EQ(fetched.status, 200);
  EXPECT_EQ(fetched.body, "three");

  // The tool, with VRIX_CA_FILE.
  ProcessResult counted = Count("b", {{"VRIX_API_HOST", https}, {"VRIX_CA_FILE", certs.ca}}, dir);
  EXPECT_EQ(counted.exit_status, 0) << counted.out;
  ASSERT_FALSE(Lines(counted.out).empty());
  EXPECT_EQ(Lines(counted.out).back(), "files num : 3");

  // The log is cleared so that the check at the end sees only the refused attempts.
  emu.ClearLog();
  struct Refused {
    const char* what;
    std::string api_host;
    std::string ca_file;
    int curl_code;
  } refused[] = {
      {"no CA file: the system store does not know the test CA", https, "", 60},
      {"a name the certificate does not carry", "https://localhost:" + std::to_string(emu.port()),
       certs.ca, 60},
      {"plain http to a TLS port", "http://" + emu.HostPort(), certs.ca, -1},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.what);
    ClientOptions o = options;
    o.api_host = r.api_host;
    o.ca_file = r.ca_file;
    VRIX untrusting(kId, kKey, kSid, o);
    VRIXParams p = {{"bucketId", "b"}, {"path", "/"}};
    EXPECT_FALSE(untrusting.LISTFILE(response, p));
    EXPECT_EQ(response, LocalReply(-28997, "http server error"));
    if (r.curl_code >= 0) {
      EXPECT_EQ(untrusting.LastTransfer().curl_code, r.curl_code);
    }
    EXPECT_NE(untrusting.LastTransfer().error, "");
  }
  // With VRIX_CA_FILE empty, the tool fails the same way the first refused client does.
  ProcessResult untrusted = Count("b", {{"VRIX_API_HOST", https}, {"VRIX_CA_FILE", ""}}, dir);
  EXPECT_EQ(untrusted.exit_status, 1);
  ASSERT_FALSE(Lines(untrusted.out).empty());
  EXPECT_EQ(Lines(untrusted.out).back(), "get files num failed.");
  // No request got as far as the service.
  EXPECT_TRUE(emu.RequestLog().empty()) << emu.RequestLog().front();
}

TEST_F(EndToEndTest, AwkwardNamesAreFetchedByTheirPrintedUrls) {
  vrixemu::Emulator emu;
  emu.AddAccount(kId, kKey, kSid);
  // "/p%41.txt" and "/pA.txt" both exist, so a percent sign left raw or decoded on the way would
  // fetch the wrong body. The UTF-8 name's content holds a NUL, so its 13 bytes are given
  // explicitly.
  const std::map<std::string, std::string> files = {
      {"/dir one/a b.txt", "blank"},
      {"/q?x=1.txt", "question"},
      {"/h#frag.txt", "hash"},
      {"/p%41.txt", "percent, not A"},
      {"/pA.txt", "the real A"},
      {"/plus+sign.txt", "plus"},
      {"/\xc3\xbcnic\xc3\xb6" "de/\xe6\x96\x87.txt", std::string("utf-8 \0 bytes", 13)},
      {"/semi;colon&amp=.txt", "query-like"},
  };
  // Each name goes into an open bucket (acl 1), whose own name holds a space, and into a signed
  // bucket (acl 0).
  for (int acl : {1, 0}) {
    const std::string bucket = acl == 1 ? "open bucket" : "signed";
    emu.AddBucket(bucket, acl);
    for (const auto& [path, bytes] : files) emu.PutFile(bucket, path, bytes);
  }
  emu.Start();
  TempDir dir;
  for (const std::string bucket : {"open bucket", "signed"}) {
    SCOPED_TRACE(bucket);
    ProcessOptions po;
    po.env = {{"VRIX_API_HOST", emu.HostPort()}, {"VRIX_DOWNLOAD_HOST", emu.HostPort()}};
    ProcessResult r = RunProcess({VRIX_DOWNLOAD_URLS_BIN, WriteConfig(dir, bucket)}, po);
    ASSERT_EQ(r.exit_status, 0) << r.out;
    const std::vector<std::string> urls = Lines(r.out);
    ASSERT_EQ(urls.size(), files.size()) << r.out;
    std::map<std::string, std::string> got;
    for (const std::string& url : urls) {
      SCOPED_TRACE(url);
      // Nothing of the names stands raw in the URL's path.
      const std::string path = url.substr(0, url.find('?'));
      // The first of these bytes in the path must be a '%', or none may occur at all. So no space,
      // '#', '+', ';', '&', '=' or DEL stands before the first escape.
      EXPECT_EQ(path.find_first_of(" #%+;&=\x7f"), path.find('%'));
      Fetched f = FetchUrl(url);
      EXPECT_EQ(f.status, 200) << f.body;
      got[url] = f.body;
    }
    // Every file, byte for byte, once.
    std::multiset<std::string> want, have;
    // Bodies are compared as multisets, so each file must come back exactly once, whatever order
    // the tool prints in.
    for (const auto& [path, bytes] : files) want.insert(bytes);
    for (const auto& [url, bytes] : got) have.insert(bytes);
    EXPECT_EQ(have, want);
  }
}

TEST_F(EndToEndTest, EachClientMakesUrlsForItsOwnDownloadHost) {
  vrixemu::Emulator first, second;
  for (vrixemu::Emulator* emu : {&first, &second}) {
    emu->AddAccount(kId, kKey, kSid);
    // Both buckets have acl 0, so the URLs are signed and each emulator's download host checks
    // them.
    emu->AddBucket("b", 0);
    emu->PutFile("b", "/f.txt", emu == &first ? "from first" : "from second");
    emu->Start();
  }
  ClientOptions a, b;
  a.api_host = a.download_host = first.HostPort();
  b.api_host = first.HostPort();  // one API, two download hosts
  b.download_host = "http://" + second.HostPort();
  VRIX one(kId, kKey, kSid, a), two(kId, kKey, kSid, b);
  std::string url_one, url_two;
  VRIXParams p1 = {{"bucketId", "b"}, {"path", "f.txt"}}, p2 = p1;
  ASSERT_TRUE(one.GETDownLoadUrl(url_one, p1)) << url_one;
  ASSERT_TRUE(two.GETDownLoadUrl(url_two, p2)) << url_two;
  // "f.txt" gains its leading slash, under the account id and the bucket.
  EXPECT_EQ(url_one.rfind("http://" + first.HostPort() + "/10001/b/f.txt?", 0), 0u) << url_one;
  EXPECT_EQ(url_two.rfind("http://" + second.HostPort() + "/10001/b/f.txt?", 0), 0u) << url_two;
  EXPECT_EQ(FetchUrl(url_one).body, "from first");
  EXPECT_EQ(FetchUrl(url_two).body, "from second");
}

TEST_F(EndToEndTest, CountToolAgainstTheHostileServer) {
  using Clock = std::chrono::steady_clock;
  struct Row {
    const char* name;
    HostileReply reply;
    std::map<std::string, std::string> env;
    // at_most bounds the tool's whole run, all its tries included.
    std::chrono::seconds at_most;
  } rows[] = {
      {"Content-Length larger than the body", HostileReply::LyingLength(), {}, std::chrono::seconds(20)},
      {"chunked without the final chunk", HostileReply::CutChunked(), {}, std::chrono::seconds(20)},
      {"one byte a second", HostileReply::Trickle(), {{"VRIX_REQUEST_TIMEOUT", "1"}},
       std::chrono::seconds(20)},
      {"200 MB announced", HostileReply::Huge(200, 200ull << 20), {}, std::chrono::seconds(30)},
      {"429 with Retry-After", HostileReply::TooManyRequests(3), {}, std::chrono::seconds(20)},
  };
  TempDir dir;
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    HostileServer server(row.reply);
    // Each row gets a fresh server, which VRIX_API_HOST points to.
    row.env["VRIX_API_HOST"] = server.HostPort();
    const auto start = Clock::now();
    ProcessResult r = Count("b", row.env, dir);
    EXPECT_LE(Clock::now() - start, row.at_most);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 1) << r.out;
    ASSERT_FALSE(Lines(r.out).empty());
    EXPECT_EQ(Lines(r.out).back(), "get files num failed.");
    EXPECT_EQ(r.out.find("files num :"), std::string::npos) << r.out;
    EXPECT_EQ(server.Requests(), 3);  // the walk's three tries, each a failure
  }
}

#if defined(__SANITIZE_ADDRESS__)
// True for AddressSanitizer builds, detected either by the predefined macro or by __has_feature.
constexpr bool kBuiltWithAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kBuiltWithAddressSanitizer = true;
#else
constexpr bool kBuiltWithAddressSanitizer = false;
#endif
#else
constexpr bool kBuiltWithAddressSanitizer = false;
#endif

TEST_F(EndToEndTest, HugeReplyKeepsTheToolsPeakMemoryBounded) {
  // No Content-Length: only the client's running count can stop the body.
  HostileReply reply = HostileReply::Huge(200, 200ull << 20);
  // Deletes the Content-Length header, from its name through its CRLF; the head must carry one.
  const std::size_t at = reply.head.find("Content-Length:");
  reply.head.erase(at, reply.head.find("\r\n", at) + 2 - at);
  HostileServer server(reply);
  TempDir dir;
  ProcessResult r = Count("b", {{"VRIX_API_HOST", server.HostPort()}}, dir);
  EXPECT_EQ(r.exit_status, 1) << r.out;
  EXPECT_EQ(Lines(r.out).back(), "get files num failed.");
  EXPECT_EQ(server.Requests(), 3);
  // Three tries, each cut at the 32 MiB cap: far from three times 200 MB.
  EXPECT_LT(server.BytesSent(), 3 * (48ull << 20));
  EXPECT_GT(r.peak_rss_kb, 0);
  // AddressSanitizer's shadow memory and quarantine say nothing about the
  // tool's own memory; the bound holds for the build users run.
  if (!kBuiltWithAddressSanitizer) {
    // 100 × 1024 KiB is 100 MiB, half the 200 MiB announced for a single try.
    EXPECT_LT(r.peak_rss_kb, 100 * 1024) << "peak " << r.peak_rss_kb << " KiB";
  }
  // Printed so that the measured peak and the byte count show in the test's output.
  std::printf("get_vrix_file_num against a 200 MB reply: peak %ld KiB, %llu bytes sent in 3 tries\n",
              r.peak_rss_kb, static_cast<unsigned long long>(server.BytesSent()));
}

}  // namespace
}  // namespace clienttest

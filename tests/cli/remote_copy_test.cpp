// Trees copied from one remote to another on one emulator: another bucket
// of the same account, and a bucket of another profile's account. The
// bytes stream through vrix, their digest goes with them, and a copy that
// fails (a part refused, a download that lies about its size, bytes that
// differ from the source's digest) leaves the destination as it was and
// deletes nothing. Also the PROFILE: form in the commands that take one
// remote path.
#include <openssl/sha.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>

#include <gtest/gtest.h>
#include <json/json.h>

#include "cli_env.h"
#include "digest_oracle.h"

namespace clitest {
namespace {

using vrixtest::ProcessResult;
namespace fs = std::filesystem;

constexpr char kOtherAccessId[] = "20002";
constexpr char kOtherSecretKey[] = "other-account-secret-key";
constexpr char kOtherSecretId[] = "AKIDotheraccount";

using vrixtest::OpenSslSha1;
using vrixtest::RandomBytes;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A configuration with the test account as [default] and another account
// as [profile backup], each with a bucket of its own.
class CliRemoteCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    mine_ = name + "-mine";
    other_ = name + "-other";
    theirs_ = name + "-theirs";
    Emu().AddAccount(kOtherAccessId, kOtherSecretKey, kOtherSecretId);
    for (const std::string& b : {mine_, other_, theirs_}) Emu().AddBucket(b);
    Emu().ClearFaults();
    Emu().ClearLog();
    conf_ = dir_.WriteFile("vrix.ini", std::string("[default]\n") + "app_id = " + kAccessId +
                                           "\nsecret_id = " + kSecretId + "\nsecret_key = " +
                                           kSecretKey + "\nbucket = " + mine_ +
                                           "\n[profile backup]\napp_id = " + kOtherAccessId +
                                           "\nsecret_id = " + kOtherSecretId +
                                           "\nsecret_key = " + kOtherSecretKey +
                                           "\nbucket = " + theirs_ +
                                           "\n[profile half]\napp_id = 30003\n");
    ::chmod(conf_.c_str(), 0600);
  }
  void TearDown() override { Emu().ClearFaults(); }

  ProcessResult Run(std::vector<std::string> args) {
    vrixtest::ProcessOptions options;
    options.timeout_seconds = 120;
    std::vector<std::string> all{"--config", conf_, "--retries", "1", "--no-progress"};
    all.insert(all.end(), args.begin(), args.end());
    return Vrix(all, options);
  }
  // The "sha1" attribute of a remote file as stat --json shows it.
  std::string StoredSha1(const std::string& remote) {
    ProcessResult r = Run({"--json", "stat", remote});
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    if (r.exit_status != 0 || !reader->parse(r.out.data(), r.out.data() + r.out.size(), &v, &errors)) {
      return "stat failed: " + r.err;
    }
    return v["meta"]["sha1"].asString();
  }

  vrixtest::TempDir dir_;
  std::string conf_, mine_, other_, theirs_;
};

// What the source holds, and what the destination held before.
const std::map<std::string, std::string>& SourceFiles() {
  static const std::map<std::string, std::string> files = {
      {"/a.txt", "alpha"},
      {"/empty", ""},
      {"/sub/b.bin", RandomBytes(70000, 7)},
      {"/sub/deeper/c", "gamma"},
  };
  return files;
}

TEST_F(CliRemoteCopy, SyncCopyAndCheckBetweenBucketsAndAccounts) {
  struct Case {
    const char* what;
    std::string src, dst;             // as typed
    std::string src_bucket, dst_bucket;
    const char* dst_access_id;        // of the requests that write
  };
  const Case cases[] = {
      {"another bucket of the account", "vrix:" + mine_ + "/s1", "vrix:" + other_ + "/d1",
       mine_, other_, kAccessId},
      {"the configured bucket to another account's", "vrix:/s2", "backup:/d2", mine_, theirs_,
       kOtherAccessId},
      {"another account's named bucket back to the configured one", "backup:" + theirs_ + "/s3",
       "vrix:/d3", theirs_, mine_, kAccessId},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string src_root = c.src.substr(c.src.rfind('/'));
    const std::string dst_root = c.dst.substr(c.dst.rfind('/'));
    // How events name the source: its account and bucket, then the path.
    const std::string src_shown =
        c.src.substr(0, c.src.find(':') + 1) + c.src_bucket + src_root;
    // The source as vrix writes one: with digests and times.
    const std::string seed = dir_.path() + "/seed" + src_root;
    for (const auto& [path, bytes] : SourceFiles()) {
      fs::create_directories(fs::path(seed + path).parent_path());
      std::ofstream(seed + path, std::ios::binary) << bytes;
    }
    ASSERT_EQ(Run({"copy", seed, c.src}).exit_status, 0);
    Emu().PutFile(c.dst_bucket, dst_root + "/a.txt", "stale, and longer");
    Emu().PutFile(c.dst_bucket, dst_root + "/extra", "only here");
    Emu().ClearLog();

    EXPECT_EQ(Run({"check", c.src, c.dst}).exit_status, 1) << "they differ before";
    ProcessResult r = Run({"-v", "sync", "--delete", c.src, c.dst});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    for (const auto& [path, bytes] : SourceFiles()) {
      EXPECT_EQ(Emu().FileContent(c.dst_bucket, dst_root + path), std::optional<std::string>(bytes))
          << path;
    }
    EXPECT_FALSE(Emu().FileContent(c.dst_bucket, dst_root + "/extra").has_value());
    EXPECT_EQ(Emu().FileContent(c.src_bucket, src_root + "/a.txt"),
              std::optional<std::string>("alpha"))
        << "the source is only read";
    EXPECT_TRUE(Contains(r.out, "copied " + src_shown + "/sub/b.bin -> ")) << r.out;
    EXPECT_TRUE(Contains(r.err, ", 1 deleted, ")) << r.err;
    // Every write went to the destination's bucket with its account.
    for (const char* api : {"/api/vrix_upload", "/api/vrix_delete_file", "/api/vrix_set_meta"}) {
      for (const auto& req : RequestsTo(api)) {
        const auto fields = QueryFields(req.target);
        EXPECT_EQ(fields.at("bucketId"), c.dst_bucket) << api;
        EXPECT_EQ(fields.at("accessId"), c.dst_access_id) << api;
      }
    }
    // The digest went with the bytes; OpenSSL is the oracle.
    const std::string dst_prefix = c.dst.substr(0, c.dst.rfind('/'));
    EXPECT_EQ(StoredSha1(dst_prefix + dst_root + "/sub/b.bin"),
              OpenSslSha1(SourceFiles().at("/sub/b.bin")));

    // A second run copies nothing; check finds them the same, then a
    // change.
    r = Run({"sync", "--delete", c.src, c.dst});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "vrix: 0 files, 0 B in ")) << r.err;
    r = Run({"check", c.src, c.dst});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    // Same size, other bytes, written by vrix so it has a digest.
    ASSERT_EQ(Run({"put", dir_.WriteFile("upper", "GAMMA"), dst_prefix + dst_root + "/sub/deeper/c"})
                  .exit_status,
              0);
    Emu().PutFile(c.dst_bucket, dst_root + "/new", "n");
    r = Run({"check", c.src, c.dst});
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_TRUE(Contains(r.out, "differs: " + src_shown + "/sub/deeper/c")) << r.out;
    EXPECT_TRUE(Contains(r.out, "only in destination: ")) << r.out;
    // copy --checksum takes what differs (both were written within one
    // second, so their times may agree) and deletes nothing.
    r = Run({"copy", "--checksum", c.src, c.dst});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(Emu().FileContent(c.dst_bucket, dst_root + "/sub/deeper/c"),
              std::optional<std::string>("gamma"));
    EXPECT_TRUE(Emu().FileContent(c.dst_bucket, dst_root + "/new").has_value());
  }
}

// Each fault makes one file's copy fail: that file keeps its old bytes at
// the destination, the others are copied, and nothing is deleted.
TEST_F(CliRemoteCopy, AFailedCopyLeavesTheDestinationAsItWas) {
  const std::string big = RandomBytes((std::size_t{8} << 20) + 4096, 3);  // two parts
  struct Case {
    const char* what;
    const char* file;  // the one that fails
    std::function<void(const std::string& src, const std::string& bucket)> fault;
  };
  const Case cases[] = {
      {"a part refused", "/big",
       [](const std::string&, const std::string& bucket) {
         vrixemu::Fault f;
         f.api = "/api/vrix_multipart_upload";
         f.bucket = bucket;
         f.kind = vrixemu::FaultKind::kStatus;
         f.status = 500;
         f.count = 1000;
         Emu().AddFault(f);
       }},
      {"a download shorter than the size", "/small",
       [](const std::string& src, const std::string&) {
         vrixemu::Fault f;
         f.api = "download";
         f.path = src + "/small";
         f.kind = vrixemu::FaultKind::kStatus;
         f.status = 200;
         f.body = "shor";
         f.count = 1000;
         Emu().AddFault(f);
       }},
      {"a big download longer than the size", "/big",
       [&big](const std::string& src, const std::string&) {
         vrixemu::Fault f;
         f.api = "download";
         f.path = src + "/big";
         f.kind = vrixemu::FaultKind::kStatus;
         f.status = 200;
         f.body = big + "more";
         f.count = 1000;
         Emu().AddFault(f);
       }},
      {"bytes that differ from the source's digest", "/small",
       [](const std::string&, const std::string&) {}},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string src = "/src" + std::to_string(round), dst = "/dst" + std::to_string(round);
    ++round;
    Emu().PutFile(mine_, src + "/big", big);
    Emu().PutFile(mine_, src + "/small", "small!");
    Emu().PutFile(mine_, src + "/ok", "fine");
    Emu().PutFile(theirs_, dst + "/big", "old big");
    Emu().PutFile(theirs_, dst + "/small", "old small, longer");
    Emu().PutFile(theirs_, dst + "/extra", "stays");
    if (std::string(c.what).find("digest") != std::string::npos) {
      ASSERT_EQ(Run({"meta", "set", src + "/small", "sha1=" + OpenSslSha1("other bytes")}).exit_status, 0);
    }
    Emu().ClearLog();
    c.fault(src, theirs_);
    ProcessResult r = Run({"sync", "--delete", "vrix:" + src, "backup:" + dst});
    Emu().ClearFaults();
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "vrix:" + mine_ + src + c.file)) << r.err;
    EXPECT_TRUE(Contains(r.err, "vrix: not deleting: 1 error\n")) << r.err;
    EXPECT_TRUE(RequestsTo("/api/vrix_delete_file").empty());
    EXPECT_EQ(Emu().FileContent(theirs_, dst + "/extra"), std::optional<std::string>("stays"));
    const std::string old = std::string(c.file) == "/big" ? "old big" : "old small, longer";
    // Compared whole, not printed: the big file is 8 MiB.
    const std::optional<std::string> now = Emu().FileContent(theirs_, dst + c.file);
    EXPECT_TRUE(now == std::optional<std::string>(old))
        << "the destination's " << c.file << " changed: "
        << (now ? std::to_string(now->size()) + " bytes" : std::string("gone"));
    EXPECT_EQ(Emu().FileContent(theirs_, dst + "/ok"), std::optional<std::string>("fine"));
    EXPECT_TRUE(RequestsTo("/api/vrix_complete_multipart_upload").empty() ||
                std::string(c.file) != "/big")
        << "an upload in parts that failed is never completed";
  }
}

// The commands that take one remote path take the profile form too, all
// of them naming one account; what is not a profile stays a path.
TEST_F(CliRemoteCopy, EveryCommandTakesTheProfileForm) {
  Emu().PutFile(theirs_, "/p/a", "theirs");
  Emu().PutFile(mine_, "/p/a", "mine");
  const std::string local = dir_.WriteFile("up.txt", "uploaded");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {{"ls", "backup:/p"}, 0, "/p/a\n"},
      {{"count", "backup:" + theirs_ + "/p"}, 0, "1\n"},
      {{"cat", "backup:/p/a"}, 0, "theirs"},
      {{"get", "backup:/p/a", "-"}, 0, "theirs"},
      {{"get", "vrix:/p/a", "-"}, 0, "mine"},
      {{"put", local, "backup:/p/up"}, 0, ""},
      {{"cat", "backup:/p/up"}, 0, "uploaded"},
      {{"mkdir", "backup:/made"}, 0, ""},
      {{"rm", "backup:/p/up"}, 0, ""},
      // One command, one account.
      {{"rm", "backup:/p/a", "/p/a"}, 64, ""},
      {{"cat", "backup:/p/a", "vrix:/p/a"}, 64, ""},
      // A profile without a whole account.
      {{"ls", "half:/"}, 78, ""},
      // Not a profile: a remote path as it stands.
      {{"cat", "nobody:/p/a"}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    ProcessResult r = Run(c.args);
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_EQ(r.out, c.out);
    }
  }
  EXPECT_FALSE(Emu().FileContent(theirs_, "/p/up").has_value());
  EXPECT_EQ(Emu().FileContent(mine_, "/p/a"), std::optional<std::string>("mine"));
  EXPECT_EQ(Emu().FileContent(theirs_, "/p/a"), std::optional<std::string>("theirs"));
  EXPECT_FALSE(Emu().FileContent(mine_, "/p/up").has_value());

  // A local folder whose name holds a colon is a local folder.
  const std::string odd = dir_.path() + "/backup:x";
  fs::create_directories(odd);
  std::ofstream(odd + "/f") << "local";
  ProcessResult r = Run({"copy", odd, "backup:/from-local"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(Emu().FileContent(theirs_, "/from-local/f"), std::optional<std::string>("local"));
}

}  // namespace
}  // namespace clitest

// The content digest end to end against the emulator: every upload stores
// the SHA-1 of its bytes as "sha1" (checked against OpenSSL's), a download
// whose bytes differ from it fails and leaves the local file as it was, an
// upload that cannot set it leaves no stale digest, put - gives the object
// a new time, and a remote time no local file can hold is taken as unknown.
#include <openssl/sha.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "cli_env.h"
#include "digest_oracle.h"

namespace clitest {
namespace {

namespace fs = std::filesystem;
using vrixtest::ProcessOptions;
using vrixtest::ProcessResult;

using vrixtest::OpenSslSha1;
using vrixtest::RandomBytes;

std::int64_t MtimeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

class CliDigest : public CliBucketTest {
 protected:
  void SetUp() override {
    CliBucketTest::SetUp();
    Emu().ClearFaults();
  }
  void TearDown() override { Emu().ClearFaults(); }

  ProcessResult Run(const std::vector<std::string>& args, const std::string* input = nullptr) {
    std::vector<std::string> all = {"--config", conf_, "--no-progress"};
    all.insert(all.end(), args.begin(), args.end());
    ProcessOptions options;
    if (input != nullptr) options.input = *input;
    return Vrix(all, options);
  }

  // The object's attributes as vrix stat --json prints them.
  Json::Value Meta(const std::string& path) {
    ProcessResult r = Run({"--json", "stat", path});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    EXPECT_TRUE(reader->parse(r.out.data(), r.out.data() + r.out.size(), &v, &errors)) << r.out;
    return v["meta"];
  }
};

// Whole, in parts (several in flight, a last part short or exact), empty,
// and from a pipe whole and in parts: the stored digest is OpenSSL's.
TEST_F(CliDigest, EveryUploadStoresTheSha1OfItsBytes) {
  struct Case {
    const char* name;
    std::size_t size;
    const char* part_size;
    bool from_pipe;
  };
  const Case cases[] = {
      {"whole", 1000, "8M", false},
      {"empty", 0, "8M", false},
      {"in parts", 300 * 1024 + 17, "64k", false},
      {"in exact parts", 256 * 1024, "64k", false},
      {"pipe whole", 5000, "8M", true},
      {"pipe in parts", 300 * 1024 + 5, "64k", true},
  };
  unsigned seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = RandomBytes(c.size, seed++);
    const std::string remote = std::string("/d/") + c.name;
    ProcessResult r;
    if (c.from_pipe) {
      r = Run({"--jobs", "4", "put", "--part-size", c.part_size, "-", remote}, &bytes);
    } else {
      const std::string local = dir_.WriteFile(std::string("f") + std::to_string(seed), bytes);
      r = Run({"--jobs", "4", "put", "--part-size", c.part_size, local, remote});
    }
    ASSERT_EQ(r.exit_status, 0) << r.err;
    ASSERT_EQ(Emu().FileContent(bucket_, remote).value_or("?"), bytes);
    EXPECT_EQ(Meta(remote)["sha1"].asString(), OpenSslSha1(bytes));
  }
  // A tree: every file has its own.
  const fs::path tree = fs::path(dir_.path()) / "tree";
  fs::create_directories(tree / "sub");
  dir_.WriteFile("tree/a", "alpha");
  dir_.WriteFile("tree/sub/b", "beta");
  ProcessResult r = Run({"put", "-r", tree, "/t"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(Meta("/t/a")["sha1"].asString(), OpenSslSha1("alpha"));
  EXPECT_EQ(Meta("/t/sub/b")["sha1"].asString(), OpenSslSha1("beta"));
}

// The service's bytes changed under the same length: get, get -r and sync
// fail and leave what was there (no temporary file either); cat writes the
// bytes and then fails.
TEST_F(CliDigest, BytesThatDifferFromTheDigestFailTheDownload) {
  const std::string bytes = RandomBytes(200 * 1024, 9);
  const std::string local = dir_.WriteFile("src", bytes);
  ASSERT_EQ(Run({"put", "--part-size", "64k", local, "/c/f"}).exit_status, 0);
  std::string flipped = bytes;
  flipped[100000] = static_cast<char>(flipped[100000] ^ 1);
  Emu().PutFile(bucket_, "/c/f", flipped);  // keeps the object's attributes

  const fs::path down = fs::path(dir_.path()) / "down";
  fs::create_directories(down);
  const std::string before = "what was here before\n";
  dir_.WriteFile("down/f", before);
  struct Case {
    std::vector<std::string> args;
    std::string local;  // the file that must keep `before`
  };
  const Case cases[] = {
      {{"get", "/c/f", (down / "f").string()}, (down / "f").string()},
      {{"get", "-r", "/c", down.string()}, (down / "f").string()},
      {{"sync", "vrix:/c", down.string()}, (down / "f").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    ProcessResult r = Run(c.args);
    EXPECT_NE(r.exit_status, 0);
    EXPECT_NE(r.err.find("differ from the object's digest"), std::string::npos) << r.err;
    EXPECT_EQ(vrixtest::ReadWholeFile(c.local), before);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(down)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"f"}) << "a temporary file was left";
  }
  ProcessResult r = Run({"cat", "/c/f"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, flipped);
  EXPECT_NE(r.err.find("differ from the object's digest"), std::string::npos) << r.err;

  // The bytes put back: every download is good again.
  Emu().PutFile(bucket_, "/c/f", bytes);
  r = Run({"get", "/c/f", (down / "f").string()});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(vrixtest::ReadWholeFile((down / "f").string()), bytes);
  r = Run({"cat", "/c/f"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
}

// An overwrite whose digest cannot be set fails, and the digest of the
// version it replaced does not stay beside the new bytes.
TEST_F(CliDigest, AnOverwriteNeverKeepsTheOldDigest) {
  const std::string v1 = dir_.WriteFile("v1", "version one\n");
  const std::string v2 = dir_.WriteFile("v2", "version two, longer\n");
  ASSERT_EQ(Run({"put", v1, "/o/f"}).exit_status, 0);
  ASSERT_EQ(Meta("/o/f")["sha1"].asString(), OpenSslSha1("version one\n"));
  vrixemu::Fault refuse;
  refuse.api = "/api/vrix_set_meta";
  refuse.kind = vrixemu::FaultKind::kCode;
  refuse.code = -77;
  refuse.msg = "no attributes now";
  Emu().AddFault(refuse);
  ProcessResult r = Run({"put", v2, "/o/f"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("digest"), std::string::npos) << r.err;
  EXPECT_EQ(Emu().FileContent(bucket_, "/o/f").value_or("?"), "version two, longer\n");
  EXPECT_EQ(Meta("/o/f")["sha1"].asString(), "");
  // So the new bytes download as they are.
  r = Run({"cat", "/o/f"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "version two, longer\n");
}

// put - of a new version of the same size: the object gets the upload's
// time, so the next sync down copies it.
TEST_F(CliDigest, PutFromAPipeGivesTheObjectTheUploadsTime) {
  const std::string local = dir_.WriteFile("r.csv", "v1\n");
  struct timespec old_times[2] = {{1500000000, 0}, {1500000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, local.c_str(), old_times, 0), 0);
  ASSERT_EQ(Run({"put", local, "/st/r.csv"}).exit_status, 0);
  const fs::path dst = fs::path(dir_.path()) / "dst";
  ProcessResult r = Run({"sync", "vrix:/st", dst});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  ASSERT_EQ(vrixtest::ReadWholeFile((dst / "r.csv").string()), "v1\n");

  const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
  const std::string v2 = "v2\n";
  r = Run({"put", "-", "/st/r.csv"}, &v2);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const Json::Value meta = Meta("/st/r.csv");
  EXPECT_EQ(meta["sha1"].asString(), OpenSslSha1(v2));
  const std::int64_t mtime = std::stoll(meta["mtime"].asString());
  EXPECT_GE(mtime, before);
  EXPECT_LE(mtime, static_cast<std::int64_t>(std::time(nullptr)));

  r = Run({"sync", "vrix:/st", dst});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(vrixtest::ReadWholeFile((dst / "r.csv").string()), "v2\n");
}

// A time no local file can hold: get keeps the file's own time and says so
// at -v, and a sync right after copies nothing.
TEST_F(CliDigest, ARemoteTimeNoLocalFileCanHoldIsUnknown) {
  for (const char* mtime : {"253402300799", "99999999999", "-9999999999"}) {
    SCOPED_TRACE(mtime);
    const std::string dir = std::string("/far") + (mtime[0] == '-' ? "neg" : mtime);
    Emu().PutFile(bucket_, dir + "/f", "far away\n");
    ASSERT_EQ(Run({"meta", "set", dir + "/f", std::string("mtime=") + mtime}).exit_status, 0);
    const fs::path dst = fs::path(dir_.path()) / (dir.substr(1));
    fs::create_directories(dst);
    ProcessResult r = Run({"-v", "get", dir + "/f", (dst / "f").string()});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find(std::string("its mtime ") + mtime + " is outside"), std::string::npos)
        << r.err;
    const std::int64_t got = MtimeOf((dst / "f").string());
    EXPECT_GT(got, 1700000000);  // the time it was written
    for (int run = 0; run < 2; ++run) {
      Emu().ClearLog();
      r = Run({"sync", "vrix:" + dir, dst.string()});
      ASSERT_EQ(r.exit_status, 0) << r.err;
      EXPECT_NE(r.err.find("vrix: 0 files, 0 B in "), std::string::npos) << r.err;
      for (const std::string& line : Emu().RequestLog()) {
        EXPECT_EQ(line.find("download"), std::string::npos) << line;
      }
    }
  }
}

}  // namespace
}  // namespace clitest

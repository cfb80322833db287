// vrix put and get end to end, byte for byte against the emulator, and the
// upload engine in-process with a file that changes while it is read.
#include <dirent.h>

#include <random>
#include <set>

#include <gtest/gtest.h>

#include "cli_env.h"
#include "remote.h"
#include "upload.h"

namespace clitest {
namespace {

using vrixtest::ProcessResult;
using vrixtest::TempDir;

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::vector<std::string> FolderEntries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  return names;
}

class CliTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    bucket_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Emu().AddBucket(bucket_);
    conf_ = WriteConfig(dir_, bucket_);
  }
  ProcessResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--config", conf_, "--retries", "3"});
    return Vrix(args);
  }

  TempDir dir_;
  std::string bucket_;
  std::string conf_;
};

TEST_F(CliTransfer, RoundTripsOfEverySize) {
  constexpr std::size_t kPart = 64 * 1024;
  struct Case {
    const char* name;
    std::size_t size;
    std::vector<std::string> flags;
    std::size_t parts;  // 0: one whole upload
  };
  const Case cases[] = {
      {"empty", 0, {"--part-size", "64k"}, 0},
      {"one byte", 1, {"--part-size", "64k"}, 0},
      {"exactly one part", kPart, {"--part-size", "64k"}, 0},
      {"one part and a byte", kPart + 1, {"--part-size", "64k"}, 2},
      {"several parts, four jobs", 9 * kPart + 17, {"--part-size", "64k", "--jobs", "4"}, 10},
      {"default part size", (std::size_t{8} << 20) * 3 + 5, {"--jobs", "4"}, 4},
  };
  unsigned seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = RandomBytes(c.size, seed++);
    const std::string local = dir_.WriteFile("up.bin", bytes);
    const std::string remote = std::string("/t/") + c.name;
    Emu().ClearLog();
    std::vector<std::string> args = {"put"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.push_back(local);
    args.push_back(remote);
    ProcessResult r = Run(args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(RequestsTo("/api/vrix_multipart_upload").size(), c.parts);
    EXPECT_EQ(RequestsTo("/api/vrix_complete_multipart_upload").size(), c.parts ? 1u : 0u);
    EXPECT_EQ(RequestsTo("/api/vrix_upload").size(), c.parts ? 0u : 1u);
    std::optional<std::string> stored = Emu().FileContent(bucket_, remote);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(*stored == bytes) << "stored " << stored->size() << " bytes of " << bytes.size();

    const std::string back = dir_.path() + "/back.bin";
    r = Run({"get", remote, back});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(vrixtest::ReadWholeFile(back) == bytes);
  }
}

TEST_F(CliTransfer, PutToAFolderKeepsTheNameAndGetIntoAFolderToo) {
  const std::string local = dir_.WriteFile("name with space.txt", "hello");
  ASSERT_EQ(Run({"put", local, "/in/"}).exit_status, 0);
  EXPECT_EQ(Emu().FileContent(bucket_, "/in/name with space.txt"), std::optional<std::string>("hello"));
  TempDir into;
  ProcessResult r = Run({"get", "/in/name with space.txt", into.path()});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(vrixtest::ReadWholeFile(into.path() + "/name with space.txt"), "hello");
}

TEST_F(CliTransfer, SignedDownloadsWork) {
  Emu().SetBucketAcl(bucket_, 0);
  Emu().PutFile(bucket_, "/s/f", "signed bytes");
  const std::string back = dir_.path() + "/f";
  ProcessResult r = Run({"get", "/s/f", back});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(vrixtest::ReadWholeFile(back), "signed bytes");
}

TEST_F(CliTransfer, AFailedPartIsRetriedAndEveryPartAcceptedOnce) {
  const std::string bytes = RandomBytes(5 * 1000 + 3, 7);
  const std::string local = dir_.WriteFile("parts.bin", bytes);
  vrixemu::Fault fault;
  fault.api = "/api/vrix_multipart_upload";
  fault.bucket = bucket_;
  fault.kind = vrixemu::FaultKind::kStatus;
  fault.status = 503;
  fault.count = 2;
  Emu().AddFault(fault);
  Emu().ClearLog();
  ProcessResult r = Run({"--jobs", "4", "put", "--part-size", "1000", local, "/p"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(Emu().PendingFaults().empty());
  std::map<std::string, int> accepted;
  int refused = 0;
  for (const auto& req : RequestsTo("/api/vrix_multipart_upload")) {
    if (req.verdict == "ok") {
      ++accepted[QueryFields(req.target)["offset"]];
    } else {
      ++refused;
    }
  }
  EXPECT_EQ(refused, 2);
  ASSERT_EQ(accepted.size(), 6u);
  for (const auto& [offset, times] : accepted) EXPECT_EQ(times, 1) << offset;
  EXPECT_TRUE(Emu().FileContent(bucket_, "/p") == bytes);
}

TEST_F(CliTransfer, FailuresOfPut) {
  ProcessResult r = Run({"put", dir_.path() + "/missing", "/x"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("cannot open"), std::string::npos) << r.err;
  r = Run({"put", dir_.path(), "/x"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("is a directory"), std::string::npos) << r.err;
  const std::string local = dir_.WriteFile("f", "abc");
  r = Run({"put", "--part-size", "0", local, "/x"});
  EXPECT_EQ(r.exit_status, 64);
  Emu().PutFile(bucket_, "/dir/inner", "1");
  r = Run({"put", local, "/dir"});
  EXPECT_EQ(r.exit_status, 1) << "a folder is in the way";
  EXPECT_NE(r.err.find("service code 30003"), std::string::npos) << r.err;
}

TEST_F(CliTransfer, AnInterruptedGetLeavesNoFileUnderItsName) {
  Emu().PutFile(bucket_, "/big", RandomBytes(100000, 3));
  TempDir into;
  const std::string local = into.path() + "/big";
  vrixemu::Fault cut;  // a reply that ends part-way
  cut.api = "download";
  cut.kind = vrixemu::FaultKind::kStatus;
  cut.status = 200;
  cut.body = "only the first bytes";
  cut.count = 100;
  Emu().AddFault(cut);
  ProcessResult r = Run({"--retries", "1", "get", "/big", local});
  Emu().ClearFaults();
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("got 20 bytes of 100000"), std::string::npos) << r.err;
  EXPECT_TRUE(FolderEntries(into.path()).empty()) << "neither the file nor a temporary one";

  vrixemu::Fault stall;
  stall.api = "download";
  stall.kind = vrixemu::FaultKind::kStall;
  stall.count = 100;
  Emu().AddFault(stall);
  r = Run({"--retries", "0", "--timeout", "1", "get", "/big", local});
  Emu().ClearFaults();
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(FolderEntries(into.path()).empty());

  cut.count = 1;  // once only: the retry gets the whole file
  Emu().AddFault(cut);
  r = Run({"get", "/big", local});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(vrixtest::ReadWholeFile(local) == *Emu().FileContent(bucket_, "/big"));
  EXPECT_EQ(FolderEntries(into.path()).size(), 1u);
}

TEST_F(CliTransfer, FailuresOfGet) {
  Emu().MakeDir(bucket_, "/folder");
  ProcessResult r = Run({"get", "/missing", dir_.path() + "/m"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("vrix: get /missing: not found"), std::string::npos) << r.err;
  r = Run({"get", "/folder", dir_.path() + "/m"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("is a directory"), std::string::npos) << r.err;
  Emu().PutFile(bucket_, "/f", "1");
  r = Run({"get", "/f", "/nonexistent-folder/f"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("cannot create a temporary file"), std::string::npos) << r.err;
}

TEST_F(CliTransfer, ProgressOnlyOnATerminalAndNeverOnStandardOutput) {
  const std::string local = dir_.WriteFile("p.bin", RandomBytes(3000, 5));
  ProcessResult r = VrixOnTerminal({"--config", conf_, "put", "--part-size", "1000", local, "/p"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.err.find("ETA"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  r = VrixOnTerminal({"--config", conf_, "--no-progress", "get", "/p", dir_.path() + "/q"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err.find("ETA"), std::string::npos) << r.err;
  r = Run({"get", "/p", dir_.path() + "/q"});  // standard error is a pipe
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = Run({"--progress", "get", "/p", dir_.path() + "/q"});
  EXPECT_NE(r.err.find("ETA"), std::string::npos) << r.err;
}

// A source whose modification time moves after the first part was read.
class ChangingSource : public vrixcli::UploadSource {
 public:
  explicit ChangingSource(std::string bytes) : bytes_(std::move(bytes)) {}
  bool Stamp(vrixcli::FileStamp* stamp, std::string*) override {
    stamp->size = bytes_.size();
    stamp->mtime_ns = reads_ > 0 ? 2 : 1;
    return true;
  }
  bool ReadAt(std::uint64_t offset, std::size_t length, std::string* out, std::string*) override {
    ++reads_;
    *out = bytes_.substr(offset, length);
    return true;
  }

 private:
  std::string bytes_;
  std::atomic<int> reads_{0};
};

TEST_F(CliTransfer, AFileChangingWhileReadFailsWithoutCompleting) {
  ::setenv("VRIX_API_HOST", Emu().HostPort().c_str(), 1);  // for clients that read it
  vrixcli::Settings settings;
  settings.client.api_host = Emu().HostPort();
  settings.client.download_host = Emu().HostPort();
  settings.retries = 0;
  vrixcli::Account account{kAccessId, kSecretId, kSecretKey, bucket_};
  vrixcli::Remote remote(settings, account);
  for (std::size_t size : {std::size_t{10}, std::size_t{5000}}) {
    SCOPED_TRACE(size);
    ChangingSource source(std::string(size, 'a'));
    vrixcli::UploadPlan plan{bucket_, "/changing", "changing", 1000, 2};
    Emu().ClearLog();
    std::string error;
    EXPECT_FALSE(vrixcli::UploadFile(remote, source, plan, nullptr, &error));
    EXPECT_NE(error.find("changed while it was read"), std::string::npos) << error;
    EXPECT_TRUE(RequestsTo("/api/vrix_complete_multipart_upload").empty());
    EXPECT_TRUE(RequestsTo("/api/vrix_upload").empty());
    EXPECT_FALSE(Emu().FileContent(bucket_, "/changing"));
  }
}

}  // namespace
}  // namespace clitest

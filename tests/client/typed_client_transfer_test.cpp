// The typed client's uploads, downloads and download URLs against the
// emulator: the bytes stored and fetched byte for byte, the stored size and
// the downloaded length checked, and local files that cannot be uploaded.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "client_test_util.h"
#include "hostile_server.h"
#include "temp_dir.h"
#include "typed_client_fixture.h"

namespace clienttest {
namespace {

using vrixemu::FaultKind;
using vrixsdk::Status;
using vrixsdk::StatusKind;
using vrixsdk::UploadOptions;
using vrixtest::TempDir;

// Each transfer test gets a fresh client_, built after the base fixture's SetUp.
class TypedTransferTest : public TypedClientTest {
 protected:
  void SetUp() override {
    TypedClientTest::SetUp();
    client_ = NewClient();
  }
  std::unique_ptr<vrixsdk::Client> client_;
};

// Byte-for-byte equality that reports sizes and the first difference
// instead of printing binary data.
testing::AssertionResult SameBytes(const std::string& got, const std::string& expected) {
  // On a mismatch, at is the first index where the two differ; if one is a prefix of the other, at
  // is the shorter length, so "abc" against "abcd" reports 3 bytes, expected 4, first difference
  // at byte 3.
  if (got == expected) return testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  return testing::AssertionFailure() << got.size() << " bytes, expected " << expected.size()
                                     << "; first difference at byte " << at;
}

// Lists the names in a local directory except "." and "..", in readdir's order, and gives an empty
// list when the directory cannot be opened.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

// ---- uploads

TEST_F(TypedTransferTest, AWholeUpload) {
  const std::string bytes = RandomBytes(5000, 1);
  auto source = vrixsdk::MemoryUploadSource(bytes);
  // The progress sum is kept atomic so it stays correct whichever thread reports.
  std::atomic<std::uint64_t> progress{0};
  UploadOptions options;
  options.progress = [&](std::uint64_t n) { progress += n; };
  auto sent = client_->Upload(bucket_, "/up/whole.bin", *source, options);
  ASSERT_TRUE(sent.ok()) << sent.status().ToString();
  // With no part size set, 5000 bytes go in a single upload request and no part requests.
  EXPECT_FALSE(sent->in_parts);
  EXPECT_EQ(sent->size, bytes.size());
  EXPECT_EQ(progress.load(), bytes.size());
  EXPECT_TRUE(SameBytes(Emu().FileContent(bucket_, "/up/whole.bin").value_or(""), bytes));
  const std::vector<std::string> posts = LogOf("/api/vrix_upload");
  ASSERT_EQ(posts.size(), 1u);
  // The vrixFile field carries the last part of the remote path; the blank after it in the logged
  // line shows the value ends there.
  EXPECT_NE(posts[0].find("&vrixFile=whole.bin "), std::string::npos) << posts[0];
  EXPECT_TRUE(LogOf("/api/vrix_multipart_upload").empty());
}

TEST_F(TypedTransferTest, AnEmptyUpload) {
  auto source = vrixsdk::MemoryUploadSource("");
  auto sent = client_->Upload(bucket_, "/empty", *source);
  ASSERT_TRUE(sent.ok()) << sent.status().ToString();
  EXPECT_EQ(sent->size, 0u);
  // Comparing with an optional holding "" tells a stored empty file apart from no file at all.
  EXPECT_EQ(Emu().FileContent(bucket_, "/empty"), std::optional<std::string>(""));
}

TEST_F(TypedTransferTest, AnUploadInPartsWithSeveralJobs) {
  const std::string bytes = RandomBytes(10500, 2);
  auto source = vrixsdk::MemoryUploadSource(bytes);
  UploadOptions options;
  // 10500 bytes in parts of 1000 make eleven parts: ten of 1000 bytes and a last of 500 at offset
  // 10000.
  options.part_size = 1000;
  options.jobs = 4;
  std::mutex mu;
  std::set<std::uint64_t> stored;
  std::atomic<std::uint64_t> progress{0};
  // Called once for each part stored, possibly from several jobs at once, hence the mutex; a
  // duplicate offset would make insert return false.
  options.on_part_stored = [&](std::uint64_t offset, std::uint64_t length) {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(length, offset == 10000 ? 500u : 1000u);
    EXPECT_TRUE(stored.insert(offset).second);
    return vrixsdk::Status();
  };
  options.progress = [&](std::uint64_t n) { progress += n; };
  auto sent = client_->Upload(bucket_, "/parts.bin", *source, options);
  ASSERT_TRUE(sent.ok()) << sent.status().ToString();
  EXPECT_TRUE(sent->in_parts);
  EXPECT_EQ(sent->parts_sent, 11);
  EXPECT_EQ(sent->size, bytes.size());
  EXPECT_EQ(stored.size(), 11u);
  EXPECT_EQ(progress.load(), bytes.size());
  EXPECT_TRUE(SameBytes(Emu().FileContent(bucket_, "/parts.bin").value_or(""), bytes));
  EXPECT_EQ(LogOf("/api/vrix_multipart_upload").size(), 11u);
  // Eleven part requests, then exactly one completion that joins them.
  EXPECT_EQ(LogOf("/api/vrix_complete_multipart_upload").size(), 1u);
}

TEST_F(TypedTransferTest, AnUploadInPartsGoesOnWhereItStopped) {
  const std::string bytes = RandomBytes(3500, 3);
  auto source = vrixsdk::MemoryUploadSource(bytes);
  UploadOptions options;
  options.part_size = 1000;
  options.jobs = 2;
  // A fixed upload id lets the second Upload go on with the parts the first one stored.
  options.upload_id = vrixsdk::NewUploadId();
  std::mutex mu;
  std::set<std::uint64_t> stored;
  options.on_part_stored = [&](std::uint64_t offset, std::uint64_t) {
    std::lock_guard<std::mutex> lock(mu);
    stored.insert(offset);
    return vrixsdk::Status();
  };
  // The completion is refused: every part stays with the service.
  Script("/api/vrix_complete_multipart_upload", FaultKind::kCode, 1,
         [](vrixemu::Fault& f) { f.code = 50000; });
  auto first = client_->Upload(bucket_, "/resumed.bin", *source, options);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.status().service_code(), 50000);
  // 3500 bytes in parts of 1000 make four parts, at offsets 0, 1000, 2000 and 3000.
  EXPECT_EQ(stored.size(), 4u);

  // part_stored reports which offsets the service already holds; all four are held, so the second
  // upload sends no part and only completes.
  options.part_stored = [&](std::uint64_t offset) { return stored.count(offset) > 0; };
  options.on_part_stored = nullptr;
  // Cleared so the part log below counts only the second upload's requests.
  Emu().ClearLog();
  auto second = client_->Upload(bucket_, "/resumed.bin", *source, options);
  ASSERT_TRUE(second.ok()) << second.status().ToString();
  EXPECT_EQ(second->parts_sent, 0);
  EXPECT_TRUE(LogOf("/api/vrix_multipart_upload").empty());
  EXPECT_TRUE(SameBytes(Emu().FileContent(bucket_, "/resumed.bin").value_or(""), bytes));
}

// The "uploadId" field of a logged request.
std::string UploadIdIn(const std::string& line) {
  // Takes the hex value after "?uploadId=" or "&uploadId=", ended by "&" or a blank, and gives an
  // empty string when the line has none.
  static const std::regex kId("[?&]uploadId=([0-9a-f]+)[& ]");
  std::smatch m;
  return std::regex_search(line, m, kId) ? m[1].str() : std::string();
}

// Parts of an upload that never completed stay with the service; a later
// upload of the same path goes under an id of its own, so it never meets
// them: a smaller file, and one whose size is an exact multiple of the part
// size (where joined stale parts leave no gap to notice), store exactly
// their own bytes.
TEST_F(TypedTransferTest, StaleStoredPartsNeverMeetALaterUpload) {
  UploadOptions options;
  // In parts of 10, the 35 bytes of the earlier upload make four parts, at 0, 10, 20 and 30, while
  // 13 bytes and 20 bytes each make two.
  options.part_size = 10;
  options.jobs = 2;
  const std::string later_sizes[] = {std::string(13, 'n'), std::string(20, 'm')};
  for (const std::string& later_bytes : later_sizes) {
    SCOPED_TRACE(later_bytes.size());
    // Scripted on each pass, since a single pass uses up the one refusal.
    Script("/api/vrix_complete_multipart_upload", FaultKind::kCode, 1,
           [](vrixemu::Fault& f) { f.code = 50000; });
    auto earlier = vrixsdk::MemoryUploadSource(std::string(35, 'o'));  // parts at 0 to 30
    Emu().ClearLog();
    ASSERT_FALSE(client_->Upload(bucket_, "/stale.bin", *earlier, options).ok());
    const std::vector<std::string> earlier_parts = LogOf("/api/vrix_multipart_upload");
    ASSERT_EQ(earlier_parts.size(), 4u);
    // The earlier upload's id, which no request of the later upload may carry.
    const std::string earlier_id = UploadIdIn(earlier_parts[0]);

    Emu().ClearLog();
    auto later = vrixsdk::MemoryUploadSource(later_bytes);
    auto sent = client_->Upload(bucket_, "/stale.bin", *later, options);
    ASSERT_TRUE(sent.ok()) << sent.status().ToString();
    EXPECT_EQ(sent->size, later_bytes.size());
    EXPECT_EQ(Emu().FileContent(bucket_, "/stale.bin").value_or(""), later_bytes);
    // One id for every request of the later upload, not the earlier's; the
    // completion names the size.
    std::vector<std::string> lines = LogOf("/api/vrix_multipart_upload");
    const std::vector<std::string> completions = LogOf("/api/vrix_complete_multipart_upload");
    ASSERT_EQ(completions.size(), 1u);
    // The completion gives the later upload's own size, so stale parts past that size cannot be
    // joined in.
    EXPECT_NE(completions[0].find("&size=" + std::to_string(later_bytes.size()) + "&"),
              std::string::npos) << completions[0];
    lines.insert(lines.end(), completions.begin(), completions.end());
    for (const std::string& line : lines) {
      // Each id is 32 hex characters, and every part and completion of the later upload share the
      // first request's id.
      EXPECT_EQ(UploadIdIn(line).size(), 32u) << line;
      EXPECT_EQ(UploadIdIn(line), UploadIdIn(lines[0])) << line;
      EXPECT_NE(UploadIdIn(line), earlier_id) << line;
    }
  }
}

TEST_F(TypedTransferTest, AResumeNeedsTheIdOfTheUploadItGoesOnWith) {
  auto source = vrixsdk::MemoryUploadSource(std::string(25, 'r'));
  UploadOptions options;
  options.part_size = 10;
  // part_stored without an upload_id is refused locally before any part is sent, since there is no
  // earlier upload to go on with.
  options.part_stored = [](std::uint64_t) { return false; };
  auto sent = client_->Upload(bucket_, "/r.bin", *source, options);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.status().kind(), StatusKind::kLocal);
  EXPECT_TRUE(LogOf("/api/vrix_multipart_upload").empty());
  // Two fresh ids differ, so uploads that each take a new id never share their stored parts.
  EXPECT_NE(vrixsdk::NewUploadId(), vrixsdk::NewUploadId());
}

TEST_F(TypedTransferTest, AStreamUpload) {
  const std::string bytes = RandomBytes(2500, 4);
  std::istringstream in(bytes);
  UploadOptions options;
  options.part_size = 1000;
  // file_name replaces the last part of the remote path as the vrixFile value of every part
  // request.
  options.file_name = "named.bin";
  auto sent = client_->UploadStream(bucket_, "/stream.bin", in, options);
  ASSERT_TRUE(sent.ok()) << sent.status().ToString();
  EXPECT_TRUE(sent->in_parts);
  EXPECT_EQ(sent->size, bytes.size());
  EXPECT_TRUE(SameBytes(Emu().FileContent(bucket_, "/stream.bin").value_or(""), bytes));
  for (const std::string& line : LogOf("/api/vrix_multipart_upload")) {
    EXPECT_NE(line.find("&vrixFile=named.bin "), std::string::npos) << line;
  }
}

// Bytes handed out a few at a time, as a pipe gives them; it counts what
// was read against what the service accepted (the upload's progress), so the
// bytes the upload holds can be bounded, and it can fail after some bytes.
class TrickleSource : public vrixsdk::StreamSource {
 public:
  // Holds the whole byte string and hands out at most step bytes per read.
  TrickleSource(std::string bytes, std::size_t step) : bytes_(std::move(bytes)), step_(step) {}

  vrixsdk::StatusOr<std::size_t> Read(char* buffer, std::size_t length) override {
    // Once the read position reaches fail_at_, every read fails with a local status.
    if (fail_at_ && at_ >= *fail_at_) return Status::Local("the pipe broke");
    // Gives the smallest of the room offered, the step and the bytes left, so it returns 0 once
    // every byte has gone.
    const std::size_t n = std::min({length, step_, bytes_.size() - at_});
    std::copy_n(bytes_.data() + at_, n, buffer);
    at_ += n;
    // Tracks the largest gap between bytes read and bytes accepted; with a step of 333 and nothing
    // accepted yet, four reads leave 1332 held.
    most_held_ = std::max(most_held_, at_ - static_cast<std::size_t>(accepted_.load()));
    return n;
  }

  // Fed by the test's progress callback, one addition per report.
  std::atomic<std::uint64_t>& accepted() { return accepted_; }
  std::size_t most_held() const { return most_held_; }
  // When set, reads at or past this offset fail.
  std::optional<std::size_t> fail_at_;

 private:
  std::string bytes_;
  std::size_t step_;
  std::size_t at_ = 0;
  std::size_t most_held_ = 0;
  std::atomic<std::uint64_t> accepted_{0};
};

TEST_F(TypedTransferTest, ASequentialUploadGoesWholeOrInPartsAsTheBytesCome) {
  struct Case {
    const char* name;
    std::size_t size;
    int parts;  // 0: whole
  };
  // Parts are 1000 bytes, so 0, 999 and exactly 1000 bytes go whole, 1001 bytes make two parts,
  // and 20007 bytes make 21 parts: twenty full ones and one of 7.
  const Case cases[] = {
      {"empty", 0, 0},
      {"less than a part", 999, 0},
      {"exactly a part", 1000, 0},
      {"a part and a byte", 1001, 2},
      {"many parts", 20 * 1000 + 7, 21},
  };
  int seed = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = RandomBytes(c.size, seed++);
    TrickleSource source(bytes, 333);
    UploadOptions options;
    options.part_size = 1000;
    options.jobs = 3;
    // Each progress report counts as accepted, so most_held measures what the upload read ahead of
    // the service.
    options.progress = [&source](std::uint64_t n) { source.accepted() += n; };
    Emu().ClearLog();
    const std::string path = std::string("/seq/") + c.name;
    auto sent = client_->UploadSequential(bucket_, path, source, options);
    ASSERT_TRUE(sent.ok()) << sent.status().ToString();
    EXPECT_EQ(sent->in_parts, c.parts > 0);
    EXPECT_EQ(sent->parts_sent, c.parts);
    EXPECT_EQ(sent->size, bytes.size());
    EXPECT_EQ(source.accepted().load(), bytes.size());
    // A missing file reads as "(none)", so in the empty case it cannot pass for an empty stored
    // file.
    EXPECT_TRUE(SameBytes(Emu().FileContent(bucket_, path).value_or("(none)"), bytes));
    EXPECT_EQ(LogOf("/api/vrix_multipart_upload").size(), static_cast<std::size_t>(c.parts));
    EXPECT_EQ(LogOf("/api/vrix_upload").size(), c.parts > 0 ? 0u : 1u);
    // Never more than one part per job (and the byte that tells a part
    // follows) read ahead of what the service took.
    EXPECT_LE(source.most_held(), 3u * 1000u + 1u);
  }
}

TEST_F(TypedTransferTest, ASequentialUploadStopsAtAReadFailureWithoutCompleting) {
  // In steps of 500 with failure at 4500, nine reads succeed and the tenth fails.
  TrickleSource source(RandomBytes(10000, 40), 500);
  source.fail_at_ = 4500;
  UploadOptions options;
  options.part_size = 1000;
  options.jobs = 2;
  Emu().ClearLog();
  auto sent = client_->UploadSequential(bucket_, "/broken", source, options);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.status().kind(), StatusKind::kLocal);
  EXPECT_NE(sent.status().message().find("the pipe broke"), std::string::npos)
      << sent.status().ToString();
  EXPECT_TRUE(LogOf("/api/vrix_complete_multipart_upload").empty());
  // A failed sequential upload leaves no file and sends no completion.
  EXPECT_FALSE(Emu().FileContent(bucket_, "/broken"));

  // A part size of 0 is refused locally.
  options.part_size = 0;
  TrickleSource any("abc", 3);
  EXPECT_EQ(client_->UploadSequential(bucket_, "/zero", any, options).status().kind(),
            StatusKind::kLocal);
}

TEST_F(TypedTransferTest, AFileUploadNamesTheLocalFile) {
  TempDir dir;
  const std::string bytes = RandomBytes(4096, 5);
  // The local name has a blank in it; it, not the remote path's last part, becomes the vrixFile
  // value.
  const std::string local = dir.WriteFile("local name.dat", bytes);
  auto sent = client_->UploadFile(bucket_, "/remote.dat", local);
  ASSERT_TRUE(sent.ok()) << sent.status().ToString();
  EXPECT_TRUE(SameBytes(Emu().FileContent(bucket_, "/remote.dat").value_or(""), bytes));
  const std::vector<std::string> posts = LogOf("/api/vrix_upload");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_NE(posts[0].find("&vrixFile=local name.dat "), std::string::npos) << posts[0];

  // A missing local file fails locally, and the upload request count stays at the one from the
  // earlier upload.
  Status missing = client_->UploadFile(bucket_, "/x", dir.path() + "/none").status();
  EXPECT_EQ(missing.kind(), StatusKind::kLocal);
  EXPECT_EQ(LogOf("/api/vrix_upload").size(), 1u);
}

TEST_F(TypedTransferTest, AFifoIsRefusedAtOnce) {
  TempDir dir;
  const std::string fifo = dir.path() + "/pipe";
  // A FIFO in the temporary directory, readable and writable by this user only.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opened for reading without a writer, a FIFO would wait for ever: run it
  // aside, and on a time-out open the writing end to let it go.
  auto opened = std::async(std::launch::async, [&] {
    Status status;
    const bool got = vrixsdk::OpenUploadFile(fifo, &status) != nullptr;
    return std::make_pair(got, status);
  });
  if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Opening the writing end lets a waiting reader go on; with O_NONBLOCK the open fails at once
    // when no reader has the FIFO open.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    opened.wait();
    if (fd >= 0) ::close(fd);
    // Reached only after the wait has ended, since destroying a future from std::async waits for
    // its task.
    FAIL() << "OpenUploadFile waited on a FIFO";
  }
  const auto [got, status] = opened.get();
  EXPECT_FALSE(got);
  EXPECT_EQ(status.kind(), StatusKind::kLocal);
  EXPECT_NE(status.message().find("not a regular file"), std::string::npos) << status.ToString();

  // Refusing the FIFO must send nothing, so the request count must not change.
  const std::uint64_t requests_before = Emu().RequestCount();
  auto uploaded = std::async(std::launch::async,
                             [&] { return client_->UploadFile(bucket_, "/pipe", fifo).status(); });
  if (uploaded.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    uploaded.wait();
    if (fd >= 0) ::close(fd);
    FAIL() << "UploadFile waited on a FIFO";
  }
  EXPECT_EQ(uploaded.get().kind(), StatusKind::kLocal);
  EXPECT_EQ(Emu().RequestCount(), requests_before);
}

// Files under /proc say they are empty and then yield bytes: stored as they
// were opened, they would be cut short.
TEST_F(TypedTransferTest, AFileUnderProcFailsAsChanged) {
  Status status;
  auto source = vrixsdk::OpenUploadFile("/proc/self/status", &status);
  ASSERT_NE(source, nullptr) << status.ToString();
  // The file reports a size of 0 when opened, and CheckUnchanged then finds its size has changed.
  EXPECT_EQ(source->size(), 0u);
  Status checked = source->CheckUnchanged();
  EXPECT_EQ(checked.kind(), StatusKind::kLocal);
  EXPECT_NE(checked.message().find("changed"), std::string::npos) << checked.ToString();

  // The upload fails locally before any upload request, so no file is stored.
  Status uploaded = client_->UploadFile(bucket_, "/status", "/proc/self/status").status();
  EXPECT_EQ(uploaded.kind(), StatusKind::kLocal);
  EXPECT_NE(uploaded.message().find("changed"), std::string::npos) << uploaded.ToString();
  EXPECT_FALSE(Emu().FileContent(bucket_, "/status").has_value());
  EXPECT_TRUE(LogOf("/api/vrix_upload").empty());
}

// ---- downloads

TEST_F(TypedTransferTest, ADownloadToAStream) {
  // 300000 bytes, so the download spans many receives; the progress sum must still equal the
  // total.
  const std::string bytes = RandomBytes(300000, 6);
  Emu().PutFile(bucket_, "/d/big.bin", bytes);
  std::ostringstream out;
  std::atomic<std::uint64_t> progress{0};
  vrixsdk::DownloadOptions options;
  options.progress = [&](std::uint64_t n) { progress += n; };
  auto got = client_->DownloadToStream(bucket_, "/d/big.bin", out, options);
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  // The result holds the number of bytes written to the stream.
  EXPECT_EQ(*got, bytes.size());
  EXPECT_TRUE(SameBytes(out.str(), bytes));
  EXPECT_EQ(progress.load(), bytes.size());
}

TEST_F(TypedTransferTest, ADownloadToAFileReplacesItWhole) {
  TempDir dir;
  const std::string bytes = RandomBytes(70000, 7);
  Emu().PutFile(bucket_, "/f.bin", bytes);
  // The target already holds "old content", which the download must replace entirely.
  const std::string target = dir.WriteFile("f.bin", "old content");
  auto got = client_->DownloadToFile(bucket_, "/f.bin", target);
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  EXPECT_EQ(*got, bytes.size());
  EXPECT_TRUE(SameBytes(vrixtest::ReadWholeFile(target), bytes));
  // Only the target is left, so any temporary used for the download has been renamed into place or
  // removed.
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"f.bin"});  // no temporary left

  // A failed download leaves the old file as it was, and nothing beside it.
  Status missing = client_->DownloadToFile(bucket_, "/none.bin", target).status();
  EXPECT_TRUE(missing.IsNotFound()) << missing.ToString();
  EXPECT_TRUE(SameBytes(vrixtest::ReadWholeFile(target), bytes));
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"f.bin"});
}

TEST_F(TypedTransferTest, ADownloadFromASignedBucket) {
  // The path begins with this test's bucket name, so its file in the signed bucket stays apart by
  // name.
  const std::string path = "/" + bucket_ + "/signed.bin";
  const std::string bytes = RandomBytes(1000, 8);
  Emu().PutFile(kSignedBucket, path, bytes);
  // Both accounts, with and without a secret id, must fetch from the signed bucket.
  for (const Account& account : {kPlain, kWithSecretId}) {
    SCOPED_TRACE(account.id);
    auto client = NewClient(nullptr, account);
    std::ostringstream out;
    auto got = client->DownloadToStream(kSignedBucket, path, out);
    ASSERT_TRUE(got.ok()) << got.status().ToString();
    EXPECT_TRUE(SameBytes(out.str(), bytes));
  }
}

TEST_F(TypedTransferTest, ADownloadTriedAgainStartsItsReceiverAgain) {
  const std::string bytes = RandomBytes(1000, 9);
  Emu().PutFile(bucket_, "/again.bin", bytes);
  // The first download request is answered with 503, and the try after it succeeds.
  Script("download", FaultKind::kStatus, 1, [](vrixemu::Fault& f) { f.status = 503; });
  std::string received;
  int restarts = 0;
  auto got = client_->DownloadWith(
      bucket_, "/again.bin",
      [&](const char* data, std::size_t n) {
        received.append(data, n);
        return true;
      },
      [&] {
        ++restarts;
        received.clear();
      });
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  EXPECT_EQ(restarts, 1);
  EXPECT_TRUE(SameBytes(received, bytes));
  // No fault is left pending, so the one scripted fault was met.
  EXPECT_TRUE(Emu().PendingFaults().empty());
}

TEST_F(TypedTransferTest, WhatCannotBeDownloaded) {
  Emu().PutFile(bucket_, "/d/f.txt", "x");
  std::ostringstream out;
  // A directory cannot be downloaded: the refusal is local, not a service reply.
  Status dir = client_->DownloadToStream(bucket_, "/d", out).status();
  EXPECT_EQ(dir.kind(), StatusKind::kLocal) << dir.ToString();
  EXPECT_TRUE(client_->DownloadToStream(bucket_, "/d/none", out).status().IsNotFound());
  // A receiver that refuses ends the download, not retried.
  auto refused = client_->DownloadWith(
      bucket_, "/d/f.txt", [](const char*, std::size_t) { return false; }, nullptr);
  EXPECT_EQ(refused.status().kind(), StatusKind::kLocal) << refused.status().ToString();
  EXPECT_EQ(out.str(), "");
}

// A download the host refuses, or never answers, fails with what happened;
// nothing is written and nothing counts as received.
TEST_F(TypedTransferTest, ADownloadThatFailsSaysWhy) {
  Emu().PutFile(bucket_, "/f.bin", "file bytes");
  RefusingPort refusing;
  struct Row {
    const char* name;
    std::function<void()> script;
    std::string download_host;
    StatusKind kind;
    long http_status;
    int curl_code;
  } rows[] = {
      {"404", [this] { Script("download", FaultKind::kStatus, 1, [](vrixemu::Fault& f) { f.status = 404; }); },
       EmuHost(), StatusKind::kHttpStatus, 404, 0},
      {"503 on every try",
       [this] { Script("download", FaultKind::kStatus, 4, [](vrixemu::Fault& f) { f.status = 503; }); },
       EmuHost(), StatusKind::kHttpStatus, 503, 0},
      {"connection refused", [] {}, "127.0.0.1:" + std::to_string(refusing.port()),
       StatusKind::kTransport, 0, 7 /* CURLE_COULDNT_CONNECT */},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Emu().ClearFaults();
    row.script();
    // Each row's client downloads from that row's host.
    auto client = NewClient([&](vrixsdk::ClientOptions& o) { o.download_host = row.download_host; });
    std::string received;
    auto got = client->DownloadWith(bucket_, "/f.bin", [&](const char* data, std::size_t n) {
      received.append(data, n);
      return true;
    }, nullptr);
    // On an unexpected success the message shows how many bytes were reported.
    ASSERT_FALSE(got.ok()) << "reported " << *got << " bytes";
    EXPECT_EQ(got.status().kind(), row.kind) << got.status().ToString();
    EXPECT_EQ(got.status().http_status(), row.http_status);
    EXPECT_EQ(got.status().curl_code(), row.curl_code);
    EXPECT_EQ(received, "");
    EXPECT_TRUE(Emu().PendingFaults().empty());
  }
}

// A download host that sends another number of bytes than the stored size.
TEST_F(TypedTransferTest, ADownloadOfTheWrongLengthIsABadReply) {
  // Cleared so the client connects straight to the local host server and not through a proxy.
  ClearProxyEnvironment();
  const std::string bytes = "0123456789abcdefghijklmnopqrst";  // 30 bytes
  Emu().PutFile(bucket_, "/thirty.txt", bytes);
  // Builds a 200 reply whose framing is a Content-Length line or none, closed after the body.
  auto reply = [](const std::string& framing, const std::string& body) {
    vrixtest::HostileReply r;
    r.head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n" + framing +
             "Connection: close\r\n\r\n";
    r.body = body;
    return r;
  };
  struct Row {
    const char* name;
    vrixtest::HostileReply reply;
    const char* message;  // a regular expression
  } rows[] = {
      {"fewer, framed", reply("Content-Length: 12\r\n", bytes.substr(0, 12)),
       "the reply holds 12 bytes, the file has 30"},
      {"none", reply("Content-Length: 0\r\n", ""), "the reply holds 0 bytes, the file has 30"},
      {"fewer, then closed", reply("Content-Length: 30\r\n", bytes.substr(0, 12)),
       "the reply holds 12 bytes, the file has 30 \\(.+\\)"},
      {"more, framed", reply("Content-Length: 40\r\n", bytes + "0123456789"),
       "the reply holds (3[1-9]|40) bytes, the file has 30"},
      {"more, until closed", reply("", bytes + "0123456789"),
       "the reply holds (3[1-9]|40) bytes, the file has 30"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    vrixtest::HostileServer host(row.reply);
    auto client = NewClient([&](vrixsdk::ClientOptions& o) {
      o.download_host = host.HostPort();
      // One retry means two requests, which the host count below checks.
      o.retry.max_retries = 1;
    });
    TempDir dir;
    auto got = client->DownloadToFile(bucket_, "/thirty.txt", dir.path() + "/out.txt");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.status().kind(), StatusKind::kBadReply);
    EXPECT_TRUE(std::regex_match(got.status().message(), std::regex(row.message)))
        << got.status().message();
    EXPECT_EQ(host.Requests(), 2);  // a bad reply is tried again
    // A bad reply leaves no file in the directory, not even a temporary one.
    EXPECT_TRUE(FilesIn(dir.path()).empty());
  }
}

// ---- download URLs

TEST_F(TypedTransferTest, DownloadUrlsAreSignedForAclZero) {
  const std::string path = "/" + bucket_ + "/u r l.txt";
  Emu().PutFile(kSignedBucket, path, "signed bytes");
  Emu().PutFile(bucket_, "/plain.txt", "plain bytes");
  for (const Account& account : {kPlain, kWithSecretId}) {
    SCOPED_TRACE(account.id);
    auto client = NewClient(nullptr, account);
    auto signed_url = client->DownloadUrl(kSignedBucket, path);
    ASSERT_TRUE(signed_url.ok()) << signed_url.status().ToString();
    const std::string& url = *signed_url;
    // The blanks of the path travel encoded in the URL, raw in the signed text.
    const std::string url_path = "/" + bucket_ + "/u%20r%20l.txt";
    // rfind from position 0 equals 0 only when the URL starts with this prefix.
    EXPECT_EQ(url.rfind("http://" + EmuHost() + "/" + account.id + "/" + kSignedBucket +
                            url_path + "?res_content_disposition=attachement;&",
                        0),
              0u)
        << url;
    // The signature, checked with OpenSSL over the text it signs.
    const std::string time = QueryValue(url, "time");
    // The signed text is the fields in name order, accessId, bucketId, path,
    // res_content_disposition, then secretId and time; secretId is signed only for an account that
    // has one.
    std::string text = std::string("accessId=") + account.id + "&bucketId=" + kSignedBucket +
                       "&path=" + path + "&res_content_disposition=attachement;";
    if (*account.secret_id != '\0') text += std::string("&secretId=") + account.secret_id;
    text += "&time=" + time;
    EXPECT_EQ(QueryValue(url, "sign"), OracleSign(text, account.key)) << url;
    // The signed URL is accepted and serves the stored bytes.
    Fetched fetched = FetchUrl(url);
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.body, "signed bytes");
    // Made locally for a known acl: the same forms, no request.
    const std::uint64_t requests = Emu().RequestCount();
    EXPECT_TRUE(HasQueryField(client->DownloadUrlForAcl(kSignedBucket, path, 0), "sign"));
    EXPECT_FALSE(HasQueryField(client->DownloadUrlForAcl(kSignedBucket, path, 1), "sign"));
    EXPECT_EQ(Emu().RequestCount(), requests);

    // The test's own bucket has acl 1, so its URL from DownloadUrl carries no signature.
    auto plain_url = client->DownloadUrl(bucket_, "/plain.txt");
    ASSERT_TRUE(plain_url.ok());
    EXPECT_FALSE(HasQueryField(*plain_url, "sign")) << *plain_url;
    EXPECT_EQ(FetchUrl(*plain_url).body, "plain bytes");
  }
  // DownloadUrl asks the service about the bucket, so a missing bucket fails with NoSuchBucket.
  auto missing = NewClient()->DownloadUrl(bucket_ + "-none", "/a.txt");
  EXPECT_EQ(missing.status().service_code(), vrixsdk::kServiceCodeNoSuchBucket);
}

}  // namespace
}  // namespace clienttest

// Uploads: local replies and their order, parts read from the right place of
// the file, bodies arriving byte for byte, and round trips through the
// emulator's storage and download host.
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <functional>

#include "vrixsdk/VRIX.h"
#include "client_test_util.h"
#include "emulator_env.h"
#include "temp_dir.h"

namespace clienttest {
namespace {

using vrixsdk::VRIX;
using vrixsdk::VRIXParams;

const std::string kCannotRead = LocalReply(-29489, "filePath cannot read");
const std::string kNoBucket = LocalReply(-29494, "bucketId is null");
const std::string kNoPath = LocalReply(-29491, "path is null");
const std::string kNoVrixFile = LocalReply(-29489, "vrixFile is null");
const std::string kNoOffset = LocalReply(-29484, "offset is null");
const std::string kZeroLength = LocalReply(-29498, "length equal zero");

class UploadTest : public EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    client_ = Client(kPlain);
    // ten_ is the path of a ten-byte file whose byte at offset n is the digit n, so the body of a
    // part shows exactly where the client read it from.
    ten_ = dir_.WriteFile("ten.bin", "0123456789");
  }
  // These are the three fields every upload needs, leaving offset for the caller to add.
  VRIXParams Fields(const std::string& path) const {
    return {{"bucketId", kOpenBucket}, {"path", path}, {"vrixFile", "f"}};
  }
  vrixtest::TempDir dir_;
  std::string ten_;
  std::unique_ptr<VRIX> client_;
};

TEST_F(UploadTest, LocalRepliesInTheirOrderAndNothingSent) {
  const std::string missing = dir_.path() + "/missing";
  using Call = std::function<bool(VRIX&, std::string&, VRIXParams&)>;
  const Call upload = [&](VRIX& c, std::string& r, VRIXParams& p) { return c.UPLOAD(r, p, ten_); };
  const Call upload_missing = [&](VRIX& c, std::string& r, VRIXParams& p) {
    return c.UPLOAD(r, p, missing);
  };
  const Call content = [](VRIX& c, std::string& r, VRIXParams& p) {
    return c.UPLOADCONTENT(r, p, "data");
  };
  const Call part_content = [](VRIX& c, std::string& r, VRIXParams& p) {
    return c.UPLOADMULTIPARTCONTENT(r, p, "data");
  };
  auto part = [&](const std::string& file, uint32_t length) {
    return Call([file, length](VRIX& c, std::string& r, VRIXParams& p) {
      return c.UPLOADMULTIPART(r, p, file, length);
    });
  };
  const VRIXParams none;
  const VRIXParams all = {{"bucketId", "b"}, {"path", "/p"}, {"vrixFile", "v"}, {"offset", "0"}};
  // Each row shows which check wins when several fail. A length of 0 is reported before a missing
  // offset or an unreadable file, and an unreadable file before a missing bucket. Offsets and
  // lengths outside the non-negative 32-bit signed range are refused as unreadable, so 2^32 + 3
  // never wraps to a readable offset 3.
  struct Case {
    const char* what;
    Call call;
    VRIXParams param;
    std::string reply;
  } cases[] = {
      {"upload: missing file before missing bucket", upload_missing, none, kCannotRead},
      {"upload: missing file with every field", upload_missing, all, kCannotRead},
      {"upload: no bucket", upload, {{"path", "/p"}, {"vrixFile", "v"}}, kNoBucket},
      {"upload: no path", upload, {{"bucketId", "b"}, {"vrixFile", "v"}}, kNoPath},
      {"upload: no vrixFile", upload, {{"bucketId", "b"}, {"path", "/p"}}, kNoVrixFile},
      {"content: nothing", content, none, kNoBucket},
      {"content: no path", content, {{"bucketId", "b"}}, kNoPath},
      {"content: no vrixFile", content, {{"bucketId", "b"}, {"path", "/p"}, {"offset", "1"}},
       kNoVrixFile},
      {"part content: nothing", part_content, none, kNoBucket},
      {"part content: no offset", part_content,
       {{"bucketId", "b"}, {"path", "/p"}, {"vrixFile", "v"}}, kNoOffset},
      {"part content: no vrixFile", part_content,
       {{"bucketId", "b"}, {"path", "/p"}, {"offset", "0"}}, kNoVrixFile},
      {"part: length 0 before offset", part(ten_, 0), none, kZeroLength},
      {"part: length 0 before the file", part(missing, 0), all, kZeroLength},
      {"part: offset before the file", part(missing, 4), {{"bucketId", "b"}}, kNoOffset},
      {"part: missing file", part(missing, 4), all, kCannotRead},
      {"part: file before bucket", part(missing, 4), {{"offset", "0"}}, kCannotRead},
      {"part: bucket after the file", part(ten_, 4), {{"offset", "0"}}, kNoBucket},
      {"part: offset -1", part(ten_, 4), {{"offset", "-1"}}, kCannotRead},
      {"part: offset 2^31", part(ten_, 4), {{"offset", "2147483648"}}, kCannotRead},
      {"part: offset 2^32 + 3", part(ten_, 4), {{"offset", "4294967299"}}, kCannotRead},
      {"part: offset far beyond", part(ten_, 4), {{"offset", "99999999999999999999999"}},
       kCannotRead},
      {"part: length 2^31", part(ten_, 2147483648u), all, kCannotRead},
      {"part: length 2^32 - 1", part(ten_, 4294967295u), all, kCannotRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VRIXParams param = c.param;
    // The response is preset so the test sees that a refusal overwrites it rather than leaving the
    // old text.
    std::string response = "previous";
    EXPECT_FALSE(c.call(*client_, response, param));
    EXPECT_EQ(response, c.reply);
    // A refusal must neither add nor change any field in the caller's params.
    EXPECT_EQ(param, c.param);
  }
  // No refusal reached the emulator or built a URL.
  EXPECT_TRUE(Emu().Requests().empty());
  EXPECT_EQ(client_->GetUrl(), "");
}

TEST_F(UploadTest, PartsOfATenByteFile) {
  // The part is read where the offset's leading number says; the field goes
  // to the service as written, and only plain numbers are sure to be taken.
  struct Case {
    // The expected body is the file read from the offset's leading number, cut to the length. For
    // example, "8" with length 5 gives "89", and "+6" with length 100 gives "6789". " 2" skips the
    // space, "abc" and "" read from 0, and offsets at or past ten give an empty body.
    std::string offset;
    uint32_t length;
    std::string body;
    // Success is required only when this is true, but every case must still send exactly one
    // request.
    bool plain_number;
  } cases[] = {
      {"0", 4, "0123", true},     {"8", 5, "89", true},       {"12", 3, "", true},
      {"10", 1, "", true},        {"2147483647", 1, "", true}, {"3abc", 4, "3456", false},
      {" 2", 2, "23", false},     {"+6", 100, "6789", false}, {"abc", 3, "012", false},
      {"", 2, "01", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("offset '" + c.offset + "'");
    // The log is cleared each round so that Requests holds only this case's POST.
    Emu().ClearLog();
    VRIXParams param = Fields("/parts/ten.bin");
    param["offset"] = c.offset;
    std::string response;
    const bool ok = client_->UPLOADMULTIPART(response, param, ten_, c.length);
    if (c.plain_number) {
      EXPECT_TRUE(ok) << response;
    }
    const auto requests = Emu().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].version, "HTTP/1.0");
    EXPECT_EQ(requests[0].body, c.body);
    EXPECT_EQ(requests[0].target.substr(0, requests[0].target.find('?')),
              "/api/vrix_multipart_upload");
    // The field goes out as the caller wrote it.
    EXPECT_EQ(QueryValue(client_->GetUrl(), "offset"), PercentEncode(c.offset));
    // The client reads from the leading number but leaves the caller's offset string as written.
    EXPECT_EQ(param["offset"], c.offset);
  }
}

TEST_F(UploadTest, ContentWithNulBytesArrivesWhole) {
  // The length is passed explicitly so the NUL bytes stay inside the 12-byte content instead of
  // ending the string at its first byte.
  const std::string content("\0\0head\0tail\0", 12);
  VRIXParams param = Fields("/nul/whole.bin");
  std::string response;
  ASSERT_TRUE(client_->UPLOADCONTENT(response, param, content)) << response;
  // This part upload is never completed, so only the whole upload is checked in storage below.
  VRIXParams part = Fields("/nul/parted.bin");
  part["offset"] = "0";
  ASSERT_TRUE(client_->UPLOADMULTIPARTCONTENT(response, part, content)) << response;
  VRIXParams list = {{"bucketId", kOpenBucket}, {"path", "/nul"}};
  ASSERT_TRUE(client_->LISTFILE(response, list)) << response;
  const auto requests = Emu().Requests();
  ASSERT_EQ(requests.size(), 3u);
  // Requests 0 and 1 are the two uploads, and request 2 is the listing.
  for (size_t i : {0u, 1u}) {
    SCOPED_TRACE(requests[i].target);
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].version, "HTTP/1.0");
    EXPECT_EQ(requests[i].body, content);
  }
  // The client's GETs after an upload keep the upload's HTTP version.
  EXPECT_EQ(requests[2].method, "GET");
  EXPECT_EQ(requests[2].version, "HTTP/1.0");
  EXPECT_EQ(requests[0].target.substr(0, requests[0].target.find('?')), "/api/vrix_upload");
  EXPECT_EQ(Emu().FileContent(kOpenBucket, "/nul/whole.bin"), std::optional<std::string>(content));
}

// Uploads `content` in parts of `part_size` (or whole when 0), then checks
// the listing and fetches the file through its download URL.
void RoundTrip(VRIX& client, const vrixtest::TempDir& dir, const std::string& name,
               const std::string& content, uint32_t part_size, const char* bucket) {
  // WriteFile returns the local path that the upload calls read from.
  const std::string local = dir.WriteFile(name, content);
  const std::string remote = "/round/" + name;
  std::string response;
  if (part_size == 0) {
    VRIXParams param = {{"bucketId", bucket}, {"path", remote}, {"vrixFile", name}};
    ASSERT_TRUE(client.UPLOAD(response, param, local)) << response;
  } else {
    // Offsets step by part_size until the content ends. For 300001 bytes in parts of 65536, the
    // offsets are 0 through 262144, giving five parts, and the last file read yields only 37857
    // bytes although part_size is requested. Empty content with a nonzero part_size sends no parts
    // and goes straight to completion.
    for (size_t offset = 0; offset < content.size(); offset += part_size) {
      VRIXParams param = {{"bucketId", bucket}, {"path", remote}, {"vrixFile", name},
                          {"offset", std::to_string(offset)}};
      ASSERT_TRUE(client.UPLOADMULTIPART(response, param, local, part_size)) << response;
    }
    VRIXParams done = {{"bucketId", bucket}, {"path", remote}};
    ASSERT_TRUE(client.COMPLETEUPLOADMULTIPART(response, done)) << response;
  }

  VRIXParams list = {{"bucketId", bucket}, {"path", "/round"}};
  ASSERT_TRUE(client.LISTFILE(response, list)) << response;
  Json::Value reply;
  ASSERT_TRUE(Json::Reader().parse(response, reply));
  bool listed = false;
  for (const auto& entry : reply["data"]["files"])
    listed |= entry["name"].asString() == name && entry["type"].asInt() == 1;
  EXPECT_TRUE(listed) << response;

  VRIXParams down = {{"bucketId", bucket}, {"path", remote}};
  ASSERT_TRUE(client.GETDownLoadUrl(response, down)) << response;
  // On success the response is the download URL itself, which is fetched as is.
  const Fetched fetched = FetchUrl(response);
  EXPECT_EQ(fetched.status, 200) << response;
  // The size check gives a readable failure, and comparing with == inside EXPECT_TRUE avoids
  // printing megabytes of random bytes when the bodies differ.
  EXPECT_EQ(fetched.body.size(), content.size());
  EXPECT_TRUE(fetched.body == content);
}

TEST_F(UploadTest, FiveMiBInOneMiBPartsComesBackByteForByte) {
  // 5 << 20 is 5242880 bytes, exactly five parts of 1 << 20.
  const std::string content = RandomBytes(5 << 20, 42);
  RoundTrip(*client_, dir_, "five.bin", content, 1 << 20, kSignedBucket);
  const auto requests = Emu().Requests();
  // The five part POSTs come first and then the completion; listing and download requests follow
  // them.
  ASSERT_GE(requests.size(), 6u);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    // Part i must be bytes i << 20 up to (i + 1) << 20 of the content, so the parts go out in
    // order and unsplit.
    EXPECT_EQ(requests[i].body, content.substr(static_cast<size_t>(i) << 20, 1 << 20));
  }
  // Completion is a GET, unlike the part uploads.
  EXPECT_EQ(requests[5].method, "GET");
  EXPECT_EQ(requests[5].target.substr(0, requests[5].target.find('?')),
            "/api/vrix_complete_multipart_upload");
}

TEST_F(UploadTest, UnevenPartsAndWholeUploadsComeBackByteForByte) {
  // 300001 is not a multiple of 65536, so the last part is short. The next two calls cover whole
  // uploads to both buckets.
  RoundTrip(*client_, dir_, "uneven.bin", RandomBytes(300001, 5), 65536, kOpenBucket);
  RoundTrip(*client_, dir_, "whole.bin", RandomBytes(1 << 20, 9), 0, kSignedBucket);
  RoundTrip(*client_, dir_, "whole-open.bin", RandomBytes(1000, 10), 0, kOpenBucket);
}

TEST_F(UploadTest, EmptyFileIsAnEmptyPost) {
  // A part size of 0 takes the whole-upload path, so empty content becomes a single POST with an
  // empty body.
  RoundTrip(*client_, dir_, "empty.bin", "", 0, kSignedBucket);
  const auto requests = Emu().Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "");
  // The stored file must exist with empty content, which differs from a missing file's empty
  // optional.
  EXPECT_EQ(Emu().FileContent(kSignedBucket, "/round/empty.bin"), std::optional<std::string>(""));
}

}  // namespace
}  // namespace clienttest

// Whole uploads and uploads in parts, with the assembled file read back
// through the download host byte for byte.
#include <gtest/gtest.h>

#include "emu_fixture.h"

namespace emutest {
namespace {

class UploadTest : public EmulatorTest {
 protected:
  void Seed() override { emu_->AddBucket("up", 1); }

  Json::Value Part(const std::string& path, const std::string& offset, const std::string& body) {
    return Post("/api/vrix_multipart_upload",
                {{"bucketId", "up"}, {"path", path}, {"vrixFile", "f"}, {"offset", offset}},
                body);
  }
  Json::Value Complete(const std::string& path) {
    return Api("/api/vrix_complete_multipart_upload", {{"bucketId", "up"}, {"path", path}});
  }
};

TEST_F(UploadTest, WholeUploadKeepsEveryByte) {
  const std::string content("a\0b\xFF\r\n\0", 7);
  Json::Value reply =
      Post("/api/vrix_upload", {{"bucketId", "up"}, {"path", "/d/one.bin"}, {"vrixFile", "x"}},
           content);
  ASSERT_EQ(reply["code"], 0);
  EXPECT_EQ(reply["data"]["size"], 7);
  EXPECT_EQ(emu_->FileContent("up", "/d/one.bin"), content);
  // Replacing, and an empty body.
  ASSERT_EQ(Post("/api/vrix_upload",
                 {{"bucketId", "up"}, {"path", "/d/one.bin"}, {"vrixFile", "x"}}, "")["code"], 0);
  EXPECT_EQ(emu_->FileContent("up", "/d/one.bin"), "");
  // Upload needs vrixFile, and a path that is not a directory.
  EXPECT_EQ(Post("/api/vrix_upload", {{"bucketId", "up"}, {"path", "/n"}}, "x")["msg"],
            "missing field: vrixFile");
  EXPECT_NE(Post("/api/vrix_upload", {{"bucketId", "up"}, {"path", "/d"}, {"vrixFile", "x"}},
                 "x")["code"].asInt(), 0);
}

TEST_F(UploadTest, HttpOneZeroPostIsAccepted) {
  std::string target = emuclient::SignedTarget(
      "/api/vrix_upload", {{"bucketId", "up"}, {"path", "/old"}, {"vrixFile", "x"}}, kAlice);
  emuclient::HttpOptions o;
  o.http10 = true;
  emuclient::HttpResult r = emuclient::Post(Url(target), "legacy", o);
  ASSERT_EQ(r.status, 200) << r.error;
  EXPECT_EQ(ParseJson(r.body)["code"], 0);
  EXPECT_EQ(emu_->FileContent("up", "/old"), "legacy");
  EXPECT_EQ(emu_->Requests().back().version, "HTTP/1.0");
}

TEST_F(UploadTest, PartsAssembleInOffsetOrderAndDownloadByteForByte) {
  std::string content;
  for (int i = 0; i < 5000; ++i) content.push_back(static_cast<char>((i * 7) % 256));
  // Sent out of order; one part sent twice (a retry replaces it).
  ASSERT_EQ(Part("/big.bin", "3000", content.substr(3000))["code"], 0);
  ASSERT_EQ(Part("/big.bin", "0", content.substr(0, 1000))["code"], 0);
  ASSERT_EQ(Part("/big.bin", "1000", "garbage")["code"], 0);
  ASSERT_EQ(Part("/big.bin", "1000", content.substr(1000, 2000))["code"], 0);
  EXPECT_FALSE(emu_->FileContent("up", "/big.bin").has_value());  // not before completion
  Json::Value done = Complete("/big.bin");
  ASSERT_EQ(done["code"], 0) << done["msg"];
  EXPECT_EQ(done["data"]["size"], 5000);

  emuclient::HttpResult got =
      emuclient::Get(Url(emuclient::DownloadTarget(kAlice, "up", "/big.bin", false)));
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.body, content);
  // Completion used the parts up.
  EXPECT_NE(Complete("/big.bin")["code"].asInt(), 0);
}

TEST_F(UploadTest, OffsetIsReadAsALeadingDecimalNumber) {
  ASSERT_EQ(Part("/o", "0", "abc")["code"], 0);
  ASSERT_EQ(Part("/o", "3abc", "def")["code"], 0);  // reads as 3
  ASSERT_EQ(Complete("/o")["code"], 0);
  EXPECT_EQ(emu_->FileContent("up", "/o"), "abcdef");
  EXPECT_EQ(Part("/o", "abc", "x")["msg"], "offset is not a number");
  EXPECT_EQ(Part("/o", "-1", "x")["msg"], "offset is negative");
}

TEST_F(UploadTest, GapsOverlapsAndMissingPartsAreRefused) {
  struct Row {
    const char* name;
    std::vector<std::pair<const char*, const char*>> parts;  // offset, bytes
    const char* msg;
  } rows[] = {
      {"gap in the middle", {{"0", "abcd"}, {"6", "gh"}}, "gap"},
      {"gap at the start", {{"2", "cd"}}, "gap"},
      {"overlap", {{"0", "abcd"}, {"2", "cdef"}}, "overlap"},
      {"no parts", {}, "no parts"},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = "/bad" + std::to_string(n++);
    for (const auto& [offset, bytes] : r.parts) ASSERT_EQ(Part(path, offset, bytes)["code"], 0);
    Json::Value reply = Complete(path);
    EXPECT_NE(reply["code"].asInt(), 0);
    EXPECT_NE(reply["msg"].asString().find(r.msg), std::string::npos) << reply["msg"];
    EXPECT_FALSE(emu_->FileContent("up", path).has_value());
  }
  // The missing part can still be sent and the upload completed.
  ASSERT_EQ(Part("/bad0", "4", "ef")["code"], 0);
  ASSERT_EQ(Complete("/bad0")["code"], 0);
  EXPECT_EQ(emu_->FileContent("up", "/bad0"), "abcdefgh");
}

// Parts are held per upload id: an upload abandoned after some of its parts
// never lends them to a later one, and a completion that names its size is
// refused when the parts make another, leaving the object as it was.
TEST_F(UploadTest, PartsBelongToTheirUploadAndTheSizeIsChecked) {
  auto part = [&](const std::string& id, const char* offset, const std::string& body) {
    return Post("/api/vrix_multipart_upload",
                {{"bucketId", "up"}, {"path", "/q"}, {"vrixFile", "q"}, {"offset", offset},
                 {"uploadId", id}},
                body)["code"].asInt();
  };
  auto complete = [&](const std::string& id, const char* size) {
    std::map<std::string, std::string> fields{{"bucketId", "up"}, {"path", "/q"}, {"uploadId", id}};
    if (size != nullptr) fields["size"] = size;
    return Api("/api/vrix_complete_multipart_upload", fields);
  };
  ASSERT_EQ(Post("/api/vrix_upload", {{"bucketId", "up"}, {"path", "/q"}, {"vrixFile", "q"}},
                 "good")["code"], 0);
  // Abandoned: three parts and no completion.
  for (const char* offset : {"0", "4", "8"}) ASSERT_EQ(part("old", offset, "OOOO"), 0);
  // A later upload of eight bytes, an exact multiple of its parts.
  ASSERT_EQ(part("new", "0", "nnnn"), 0);
  ASSERT_EQ(part("new", "4", "NNNN"), 0);
  // Its parts alone, with the size it names: refused when they make another.
  Json::Value wrong = complete("new", "12");
  EXPECT_EQ(wrong["code"].asInt(), 40004) << wrong;
  EXPECT_NE(wrong["msg"].asString().find("8 bytes, the upload has 12"), std::string::npos) << wrong;
  EXPECT_EQ(emu_->FileContent("up", "/q"), "good") << "a refused completion stores nothing";
  EXPECT_NE(complete("new", "x")["code"].asInt(), 0);
  EXPECT_EQ(complete("other", "8")["code"].asInt(), 40001) << "an id that sent no parts";
  Json::Value done = complete("new", "8");
  ASSERT_EQ(done["code"].asInt(), 0) << done;
  EXPECT_EQ(emu_->FileContent("up", "/q"), "nnnnNNNN");
  // The completion dropped the abandoned upload of the path too.
  EXPECT_EQ(complete("old", nullptr)["code"].asInt(), 40001);
}

}  // namespace
}  // namespace emutest

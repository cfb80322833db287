// Whole uploads and uploads in parts, with the assembled file read back
// through the download host byte for byte.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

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

// Sends `request` on a fresh loopback connection and reads until the
// emulator closes it.
std::string RawExchange(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  for (std::size_t at = 0; at < request.size();) {
    const ssize_t n = ::send(fd, request.data() + at, request.size() - at, MSG_NOSIGNAL);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
  std::string reply;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return reply;
}

std::string Pattern(std::size_t n, unsigned seed) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>((i * 131 + seed) % 251));
  return s;
}

TEST_F(UploadTest, ABodyOfNoDeclaredLengthIsTakenWholeAndLogged) {
  const std::string content = Pattern((std::size_t{5} << 20) / 2 + 17, 3);
  std::string body;
  char size_line[32];
  for (std::size_t at = 0, n = 1; at < content.size(); at += n, n = n * 7 + 1) {
    n = std::min(n, content.size() - at);
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
    body += size_line + content.substr(at, n) + "\r\n";
  }
  body += "0\r\n\r\n";
  const std::string target = emuclient::SignedTarget(
      "/api/vrix_upload", {{"bucketId", "up"}, {"path", "/chunked.bin"}, {"vrixFile", "x"}}, kAlice);
  const std::string reply =
      RawExchange(emu_->port(), "POST " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                "Transfer-Encoding: chunked\r\n\r\n" + body);
  ASSERT_EQ(reply.compare(0, 12, "HTTP/1.1 200"), 0) << reply.substr(0, 200);
  EXPECT_NE(reply.find("\"size\":" + std::to_string(content.size())), std::string::npos)
      << reply.substr(0, 400);
  EXPECT_EQ(emu_->FileContent("up", "/chunked.bin"), content);
  EXPECT_EQ(emu_->Requests().back().body, content);
}

TEST_F(UploadTest, AFileOfMorePartsThanOneWriteTakesIsServedByteForByte) {
  // More parts than one vectored write sends (1024 on Linux), of odd sizes,
  // and one large one: the download goes out from the stored parts.
  std::string content;
  std::vector<std::string> parts;
  for (int i = 0; i < 1100; ++i) parts.push_back(Pattern(1 + i % 13, static_cast<unsigned>(i)));
  parts.push_back(Pattern(std::size_t{3} << 20, 11));
  parts.push_back("tail");
  emuclient::Connection conn;
  for (const std::string& part : parts) {
    const std::string target = emuclient::SignedTarget(
        "/api/vrix_multipart_upload",
        {{"bucketId", "up"}, {"path", "/many.bin"}, {"vrixFile", "f"},
         {"offset", std::to_string(content.size())}},
        kAlice);
    emuclient::HttpResult r = conn.Post(Url(target), part);
    ASSERT_EQ(r.status, 200) << r.error;
    ASSERT_EQ(ParseJson(r.body)["code"], 0) << r.body;
    content += part;
  }
  Json::Value done = Complete("/many.bin");
  ASSERT_EQ(done["code"], 0) << done["msg"];
  EXPECT_EQ(done["data"]["size"].asUInt64(), content.size());
  const std::string url = Url(emuclient::DownloadTarget(kAlice, "up", "/many.bin", false));
  emuclient::HttpResult got = conn.Get(url);
  ASSERT_EQ(got.status, 200) << got.error;
  EXPECT_EQ(got.body.size(), content.size());
  EXPECT_TRUE(got.body == content);
  // A replacement is served whole, and the connection serves on after it.
  ASSERT_EQ(Post("/api/vrix_upload", {{"bucketId", "up"}, {"path", "/many.bin"}, {"vrixFile", "x"}},
                 "short")["code"], 0);
  EXPECT_EQ(conn.Get(url).body, "short");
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

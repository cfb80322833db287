// Directory listings: byte order, paging by marker, the reply without
// "files" that ends a directory, path spellings, generated buckets.
#include <gtest/gtest.h>

#include <algorithm>

#include "emu_fixture.h"

namespace emutest {
namespace {

class ListingTest : public EmulatorTest {
 protected:
  vrixemu::Options MakeOptions() override {
    vrixemu::Options o;
    o.page_size = 100;
    return o;
  }
  void Seed() override {
    for (int i = 0; i < 250; ++i) {
      names_.push_back("f" + std::to_string(1000 + i));
    }
    // Byte order: upper case before lower case, 0xE9 after ASCII, a prefix
    // before the names it starts.
    for (const char* extra : {"B", "a", "a0", "\xE9t\xE9", "Z z", "%2F"}) names_.push_back(extra);
    for (const std::string& n : names_) emu_->PutFile("b", "/many/" + n, n);
    emu_->MakeDir("b", "/many/dir");
    names_.push_back("dir");
    std::sort(names_.begin(), names_.end());
    emu_->MakeDir("b", "/a/b");
    emu_->PutFile("b", "/a/b/x", "xyz");
    emu_->MakeDir("b", "/void");
  }

  Json::Value List(const std::string& path, const std::string& marker = "") {
    std::map<std::string, std::string> f = {{"bucketId", "b"}, {"path", path}};
    if (!marker.empty()) f["marker"] = marker;
    return Api("/api/vrix_list_file", f);
  }

  std::vector<std::string> names_;
};

TEST_F(ListingTest, PagesByMarkerThroughAManyPageDirectory) {
  std::vector<std::string> got;
  std::string marker;
  int pages = 0;
  for (;;) {
    Json::Value reply = List("/many/", marker);
    ASSERT_EQ(reply["code"], 0);
    if (!reply["data"].isMember("files")) break;
    const Json::Value& files = reply["data"]["files"];
    ASSERT_TRUE(files.isArray());
    ASSERT_LE(files.size(), 100u);
    ASSERT_GT(files.size(), 0u);
    ++pages;
    for (const Json::Value& e : files) {
      const std::string name = e["name"].asString();
      got.push_back(name);
      EXPECT_EQ(e["type"].asInt(), name == "dir" ? 2 : 1) << name;
      EXPECT_EQ(e["size"].asUInt64(), name == "dir" ? 0u : name.size()) << name;
    }
    marker = files[files.size() - 1]["name"].asString();
    ASSERT_LT(pages, 10) << "paging does not end";
  }
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(got, names_);  // every name once, in byte order
  // The first request of the walk had no marker; every later one the name
  // of the previous page's last entry.
  std::vector<vrixemu::RecordedRequest> sent = emu_->Requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].target.find("marker="), std::string::npos);
  EXPECT_NE(sent[1].target.find("marker=" + emuclient::UrlEncode(names_[99]) + "&"),
            std::string::npos);
}

TEST_F(ListingTest, MarkerNeedNotExist) {
  Json::Value reply = List("/many", "f1099x");
  ASSERT_EQ(reply["code"], 0);
  EXPECT_EQ(reply["data"]["files"][0]["name"], "f1100");
  EXPECT_FALSE(List("/many", "\xFF")["data"].isMember("files"));
}

TEST_F(ListingTest, AFullLastPageNeedsOneMoreRequest) {
  emu_->SetPageSize(3);
  Json::Value first = List("/a/b");
  ASSERT_EQ(first["data"]["files"].size(), 1u);
  for (int i = 0; i < 2; ++i) emu_->PutFile("b", "/a/b/y" + std::to_string(i), "");
  first = List("/a/b");
  ASSERT_EQ(first["data"]["files"].size(), 3u);  // exactly a page
  Json::Value second = List("/a/b", first["data"]["files"][2]["name"].asString());
  EXPECT_EQ(second["code"], 0);
  EXPECT_FALSE(second["data"].isMember("files"));
}

TEST_F(ListingTest, EmptyDirectoryAnswersWithoutFilesAtOnce) {
  Json::Value reply = List("/void");
  EXPECT_EQ(reply["code"], 0);
  EXPECT_TRUE(reply["data"].isObject());
  EXPECT_FALSE(reply["data"].isMember("files"));
}

TEST_F(ListingTest, PathSpellingsOfTheSameDirectory) {
  for (const char* path : {"/a/b", "/a/b/", "//a/b", "a//b", "///a///b///"}) {
    SCOPED_TRACE(path);
    Json::Value reply = List(path);
    ASSERT_EQ(reply["code"], 0);
    ASSERT_EQ(reply["data"]["files"].size(), 1u);
    EXPECT_EQ(reply["data"]["files"][0]["name"], "x");
  }
  EXPECT_EQ(List("")["data"]["files"][0]["name"], "a");  // the root
}

TEST_F(ListingTest, MissingDirectoryOrAFileIsRefused) {
  for (const char* path : {"/nope", "/a/b/x", "/a/b/x/y"}) {
    SCOPED_TRACE(path);
    Json::Value reply = List(path);
    EXPECT_NE(reply["code"].asInt(), 0);
    EXPECT_FALSE(reply["msg"].asString().empty());
  }
}

TEST_F(ListingTest, GeneratedBucketOfTenMillionFilesLists) {
  emu_->AddSynthetic("big", *vrixemu::SyntheticShape::Parse(
                                "fanout=10,depth=6,files=10,name=8,leaves"));
  Json::Value root = Api("/api/vrix_list_file", {{"bucketId", "big"}, {"path", "/"}});
  ASSERT_EQ(root["code"], 0);
  ASSERT_EQ(root["data"]["files"].size(), 10u);
  EXPECT_EQ(root["data"]["files"][0]["type"], 2);
  const std::string leaf = "/d0000001/d0000002/d0000003/d0000004/d0000005/d0000006/";
  Json::Value page = Api("/api/vrix_list_file",
                         {{"bucketId", "big"}, {"path", leaf}, {"marker", "f0000004"}});
  ASSERT_EQ(page["code"], 0);
  ASSERT_EQ(page["data"]["files"].size(), 5u);
  EXPECT_EQ(page["data"]["files"][0]["name"], "f0000005");
  EXPECT_EQ(page["data"]["files"][0]["type"], 1);
  // Generated buckets are read-only through the API.
  EXPECT_NE(Api("/api/vrix_mkdir", {{"bucketId", "big"}, {"path", "/n"}})["code"].asInt(), 0);
}

}  // namespace
}  // namespace emutest

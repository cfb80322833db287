// Client::Walk and Client::Usage against the emulator over loopback: what a
// program that only wants the entries, or the totals, of a tree gets.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "typed_client_fixture.h"
#include "vrixsdk/client.h"

namespace clienttest {
namespace {

class WalkUsageTest : public TypedClientTest {
 protected:
  void SetUp() override {
    TypedClientTest::SetUp();
    client_ = NewClient();
  }
  std::unique_ptr<vrixsdk::Client> client_;
};

// A synthetic bucket: the emulator computes its pages and knows how many
// files and directories its shape makes, independently of the walk.
TEST_F(WalkUsageTest, UsageCountsTheEmulatorsTreeAtOneAndManyJobs) {
  struct Case {
    const char* shape;
    int page_size;
    int jobs;
  } cases[] = {
      {"fanout=3,depth=3,files=4,name=5", 2, 1},
      {"fanout=3,depth=3,files=4,name=5", 2, 8},
      {"fanout=1,depth=6,files=1,name=3", 1, 4},  // a chain: one entry per page
      {"fanout=4,depth=2,files=7,name=6,leaves", 5, 3},
      {"fanout=0,depth=0,files=0,name=4", 3, 1},  // an empty bucket
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shape) + " page " + std::to_string(c.page_size) + " jobs " +
                 std::to_string(c.jobs));
    const std::optional<vrixemu::SyntheticShape> shape = vrixemu::SyntheticShape::Parse(c.shape);
    ASSERT_TRUE(shape.has_value());
    const std::string bucket = bucket_ + "-synthetic-" + std::to_string(n++);
    Emu().AddSynthetic(bucket, *shape);
    Emu().SetPageSize(c.page_size);
    vrixsdk::WalkOptions options;
    options.jobs = c.jobs;
    const vrixsdk::StatusOr<vrixsdk::TreeUsage> usage = client_->Usage(bucket, "/", options);
    ASSERT_TRUE(usage.ok()) << usage.status().ToString();
    EXPECT_EQ(usage->files, shape->FileCount());
    EXPECT_EQ(usage->directories, shape->DirCount());
  }
}

// Entries, their directories and sizes, against the tree the test made.
TEST_F(WalkUsageTest, WalkGivesEveryEntryOnceWithItsDirectoryDepthFirst) {
  const std::map<std::string, std::string> files = {
      {"/top.bin", "12345"},         {"/a/one", "1"},          {"/a/b/two", "22"},
      {"/a/b/c/three", "333"},       {"/a/b/c/empty", ""},     {"/d/four", "4444"},
      {"/d/name with space", "five"}, {"/z/deep/er/est/x", "x"},
  };
  for (const auto& [path, bytes] : files) Emu().PutFile(bucket_, path, bytes);
  Emu().MakeDir(bucket_, "/empty-dir");
  Emu().SetPageSize(2);

  for (int jobs : {1, 6}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    std::vector<std::string> order;  // full paths as met
    std::map<std::string, std::uint64_t> sizes;
    std::set<std::string> dirs;
    vrixsdk::WalkOptions options;
    options.jobs = jobs;
    const vrixsdk::WalkOutcome outcome = client_->Walk(
        bucket_, "/", options, [&](const std::string& dir, const vrixsdk::Entry& e) {
          ASSERT_FALSE(dir.empty());
          ASSERT_EQ(dir.back(), '/');
          const std::string path = dir + e.name;
          order.push_back(path);
          if (e.is_directory()) {
            EXPECT_TRUE(dirs.insert(path).second) << path;
          } else {
            ASSERT_TRUE(e.size.has_value()) << path;
            EXPECT_TRUE(sizes.emplace(path, *e.size).second) << path;
          }
          EXPECT_FALSE(e.mtime.has_value());
        });
    ASSERT_TRUE(outcome.ok()) << outcome.status.ToString();
    EXPECT_TRUE(outcome.status.ok());
    EXPECT_EQ(outcome.failed_directories, 0u);
    std::map<std::string, std::uint64_t> want;
    for (const auto& [path, bytes] : files) want[path] = bytes.size();
    EXPECT_EQ(sizes, want);
    EXPECT_EQ(dirs, (std::set<std::string>{"/a", "/a/b", "/a/b/c", "/d", "/empty-dir", "/z",
                                           "/z/deep", "/z/deep/er", "/z/deep/er/est"}));
    // Depth first in byte order: a directory comes before what it holds, and
    // everything of it before its next sibling.
    const std::vector<std::string> expected = {
        "/a",       "/a/b",      "/a/b/c",          "/a/b/c/empty",     "/a/b/c/three",
        "/a/b/two", "/a/one",    "/d",              "/d/four",          "/d/name with space",
        "/empty-dir", "/top.bin", "/z",             "/z/deep",          "/z/deep/er",
        "/z/deep/er/est", "/z/deep/er/est/x"};
    EXPECT_EQ(order, expected);
  }

  // From a directory below the root, in any of its spellings.
  for (const char* start : {"/a/b", "a/b/", "//a//b"}) {
    SCOPED_TRACE(start);
    const vrixsdk::StatusOr<vrixsdk::TreeUsage> usage = client_->Usage(bucket_, start);
    ASSERT_TRUE(usage.ok()) << usage.status().ToString();
    EXPECT_EQ(usage->files, 3u);
    EXPECT_EQ(usage->directories, 1u);
    EXPECT_EQ(usage->bytes, 2u + 3u + 0u);
  }
}

// A directory whose every try fails: the walk says so with the service's
// status, and keep-going walks the rest and still reports the failure.
TEST_F(WalkUsageTest, AFailingDirectoryGivesItsStatus) {
  Emu().PutFile(bucket_, "/a/1", "1");
  Emu().PutFile(bucket_, "/bad/2", "22");
  Emu().PutFile(bucket_, "/c/3", "333");
  auto fail_bad = [this](int count) {
    Script("/api/vrix_list_file", vrixemu::FaultKind::kCode, count, [](vrixemu::Fault& f) {
      f.path = "/bad";
      f.code = 30002;
      f.msg = "not a directory today";
    });
  };

  fail_bad(100);
  vrixsdk::StatusOr<vrixsdk::TreeUsage> usage = client_->Usage(bucket_, "/");
  ASSERT_FALSE(usage.ok());
  EXPECT_EQ(usage.status().kind(), vrixsdk::StatusKind::kService);
  EXPECT_EQ(usage.status().service_code(), 30002);
  EXPECT_NE(usage.status().ToString().find("not a directory today"), std::string::npos)
      << usage.status().ToString();

  std::set<std::string> seen;
  vrixsdk::WalkOptions keep_going;
  keep_going.keep_going = true;
  const vrixsdk::WalkOutcome outcome = client_->Walk(
      bucket_, "/", keep_going,
      [&](const std::string& dir, const vrixsdk::Entry& e) { seen.insert(dir + e.name); });
  EXPECT_EQ(outcome.result, vrixsdk::WalkResult::kPartial);
  EXPECT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.status.service_code(), 30002);
  EXPECT_EQ(outcome.failed_directories, 1u);
  EXPECT_EQ(seen, (std::set<std::string>{"/a", "/a/1", "/bad", "/c", "/c/3"}));

  // A missing bucket fails the walk at its start.
  const vrixsdk::WalkOutcome missing = client_->Walk(
      bucket_ + "-no-such", "/", {}, [](const std::string&, const vrixsdk::Entry&) {});
  EXPECT_EQ(missing.result, vrixsdk::WalkResult::kFailed);
  EXPECT_EQ(missing.status.service_code(), vrixsdk::kServiceCodeNoSuchBucket);
}

// The directory filter of the options: a directory it refuses is neither
// listed nor told.
TEST_F(WalkUsageTest, TheDirectoryFilterPassesDirectoriesBy) {
  Emu().PutFile(bucket_, "/keep/1", "1");
  Emu().PutFile(bucket_, "/skip/2", "22");
  Emu().PutFile(bucket_, "/keep/skip/3", "333");
  class NoSkip : public vrixsdk::DirFilter {
   public:
    bool Enters(const std::string& dir) const override {
      return dir.size() < 5 || dir.compare(dir.size() - 5, 5, "skip/") != 0;
    }
  } filter;
  vrixsdk::WalkOptions options;
  options.dirs = &filter;
  const vrixsdk::StatusOr<vrixsdk::TreeUsage> usage = client_->Usage(bucket_, "/", options);
  ASSERT_TRUE(usage.ok()) << usage.status().ToString();
  EXPECT_EQ(usage->files, 1u);
  EXPECT_EQ(usage->directories, 1u);
  EXPECT_EQ(usage->bytes, 1u);
}

}  // namespace
}  // namespace clienttest

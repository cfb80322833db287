// The typed client's bucket, directory and object calls against the
// emulator: what each gives on success, and the typical refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "typed_client_fixture.h"

namespace clienttest {
namespace {

using vrixsdk::BucketInfo;
using vrixsdk::Entry;
using vrixsdk::EntryType;
using vrixsdk::Status;
using vrixsdk::StatusKind;

// Each test gets its own client_, built only after the base fixture's SetUp has run, so the client
// is made against whatever that setup prepared.
class TypedClientCallsTest : public TypedClientTest {
 protected:
  void SetUp() override {
    TypedClientTest::SetUp();
    client_ = NewClient();
  }
  std::unique_ptr<vrixsdk::Client> client_;
};

// Finds a bucket by name with a linear search and returns a pointer into the given vector, or
// nullptr when no bucket has that name; with duplicate names the first wins, and the pointer is
// valid only while that vector lives unchanged.
const BucketInfo* Find(const std::vector<BucketInfo>& buckets, const std::string& name) {
  auto it = std::find_if(buckets.begin(), buckets.end(),
                         [&](const BucketInfo& b) { return b.name == name; });
  return it == buckets.end() ? nullptr : &*it;
}

// ---- buckets

TEST_F(TypedClientCallsTest, ListBucketsGivesEveryBucketWithItsAcl) {
  // The result holds a value only when ok() is true, so every dereference below comes after the
  // ASSERT on it.
  auto buckets = client_->ListBuckets();
  ASSERT_TRUE(buckets.ok()) << buckets.status().ToString();
  const BucketInfo* open = Find(*buckets, kOpenBucket);
  const BucketInfo* vault = Find(*buckets, kSignedBucket);
  const BucketInfo* mine = Find(*buckets, bucket_);
  ASSERT_NE(open, nullptr);
  ASSERT_NE(vault, nullptr);
  ASSERT_NE(mine, nullptr);
  // Acl 1 is the form whose download URLs go unsigned and acl 0 the form that gets a signature, as
  // the download URL test in the transfer tests checks.
  EXPECT_EQ(open->acl, 1);
  EXPECT_EQ(vault->acl, 0);
  EXPECT_EQ(mine->acl, 1);
}

TEST_F(TypedClientCallsTest, ABucketFromCreationToRemoval) {
  // Derived from bucket_ so the new bucket cannot clash with the fixture's own.
  const std::string name = bucket_ + "-life";
  // Bucket attributes go as name/value pairs; acl is sent as the text "0" and read back by
  // GetBucket as the number 0.
  ASSERT_TRUE(client_->CreateBucket(name, {{"acl", "0"}}).ok());
  auto info = client_->GetBucket(name);
  ASSERT_TRUE(info.ok()) << info.status().ToString();
  EXPECT_EQ(info->name, name);
  EXPECT_EQ(info->acl, 0);

  // Made again: the service's refusal, as it came.
  Status again = client_->CreateBucket(name);
  // kService means the service answered with a code of its own, as opposed to a local refusal or a
  // transport failure.
  EXPECT_EQ(again.kind(), StatusKind::kService);
  EXPECT_EQ(again.service_code(), vrixsdk::kServiceCodeBucketExists);

  ASSERT_TRUE(client_->SetBucket(name, {{"acl", "1"}}).ok());
  info = client_->GetBucket(name);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->acl, 1);
  // The service refuses an acl that is not a number.
  EXPECT_EQ(client_->SetBucket(name, {{"acl", "open"}}).kind(), StatusKind::kService);

  // Not removed while it holds a file.
  Emu().PutFile(name, "/a.txt", "a");
  // The emulator's file makes the bucket non-empty; only a nonzero code is required here, not a
  // particular one.
  Status full = client_->RemoveBucket(name);
  EXPECT_EQ(full.kind(), StatusKind::kService);
  EXPECT_NE(full.service_code(), 0);
  // Taking the file away is what lets the second RemoveBucket succeed.
  ASSERT_TRUE(client_->Remove(name, "/a.txt").ok());
  ASSERT_TRUE(client_->RemoveBucket(name).ok());

  // After removal, both reading the bucket and removing it again fail with NoSuchBucket: a second
  // removal is not quietly treated as success.
  for (const Status& gone : {client_->GetBucket(name).status(), client_->RemoveBucket(name)}) {
    EXPECT_EQ(gone.kind(), StatusKind::kService);
    EXPECT_EQ(gone.service_code(), vrixsdk::kServiceCodeNoSuchBucket);
  }
}

// ---- directories

TEST_F(TypedClientCallsTest, MakeAndRemoveADirectory) {
  ASSERT_TRUE(client_->MakeDirectory(bucket_, "/d").ok());
  auto info = client_->Stat(bucket_, "/d");
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info->is_directory());
  // Unlike MakeDirectories, a plain MakeDirectory on a path that is already there is a refusal
  // with AlreadyExists.
  EXPECT_EQ(client_->MakeDirectory(bucket_, "/d").service_code(),
            vrixsdk::kServiceCodeAlreadyExists);

  // Written through the emulator directly, so the client's own upload path plays no part in this
  // test.
  Emu().PutFile(bucket_, "/d/f.txt", "x");
  EXPECT_EQ(client_->RemoveDirectory(bucket_, "/d").service_code(),
            vrixsdk::kServiceCodeDirectoryNotEmpty);
  ASSERT_TRUE(client_->Remove(bucket_, "/d/f.txt").ok());
  ASSERT_TRUE(client_->RemoveDirectory(bucket_, "/d").ok());
  // For a missing directory, Stat and RemoveDirectory report not-found through IsNotFound, where
  // bucket calls report NoSuchBucket as a service code.
  EXPECT_TRUE(client_->Stat(bucket_, "/d").status().IsNotFound());
  EXPECT_TRUE(client_->RemoveDirectory(bucket_, "/d").IsNotFound());
}

TEST_F(TypedClientCallsTest, MakeDirectoriesMakesEveryMissingLevel) {
  Emu().MakeDir(bucket_, "/p");  // there already: fine
  // Doubled and trailing slashes make empty segments, which are dropped, so "//p///q/r/" names the
  // levels p, q and r; the existing /p is accepted and only /p/q and /p/q/r are made.
  ASSERT_TRUE(client_->MakeDirectories(bucket_, "//p///q/r/").ok());
  for (const char* dir : {"/p", "/p/q", "/p/q/r"}) {
    SCOPED_TRACE(dir);
    auto info = client_->Stat(bucket_, dir);
    ASSERT_TRUE(info.ok()) << info.status().ToString();
    EXPECT_TRUE(info->is_directory());
  }
  // All there: nothing to do, and no failure.
  EXPECT_TRUE(client_->MakeDirectories(bucket_, "/p/q/r").ok());
  // "/" names no level at all, so there is nothing to make and the call still succeeds.
  EXPECT_TRUE(client_->MakeDirectories(bucket_, "/").ok());
}

TEST_F(TypedClientCallsTest, MakeDirectoriesStopsAtAFileInTheWay) {
  Emu().PutFile(bucket_, "/p/f.txt", "a file");
  // /p/f.txt is a file, so the level q cannot be made under it; the refusal is NotDirectory and
  // the file keeps its bytes.
  Status made = client_->MakeDirectories(bucket_, "/p/f.txt/q");
  EXPECT_EQ(made.kind(), StatusKind::kService);
  EXPECT_EQ(made.service_code(), vrixsdk::kServiceCodeNotDirectory) << made.ToString();
  // value_or("") makes a missing file compare as empty instead of failing on an empty optional.
  EXPECT_EQ(Emu().FileContent(bucket_, "/p/f.txt").value_or(""), "a file");
}

TEST_F(TypedClientCallsTest, OneListingPage) {
  Emu().PutFile(bucket_, "/d/b.txt", "bb");
  Emu().PutFile(bucket_, "/d/a.txt", "a");
  Emu().MakeDir(bucket_, "/d/c");
  auto page = client_->ListPage(bucket_, "/d");
  ASSERT_TRUE(page.ok()) << page.status().ToString();
  // Entries come back sorted by name even though b.txt was put before a.txt; a file's size is its
  // byte count, so "a" gives 1 and "bb" gives 2.
  ASSERT_EQ(page->entries.size(), 3u);
  EXPECT_EQ(page->entries[0].name, "a.txt");
  EXPECT_EQ(page->entries[0].type, EntryType::kFile);
  EXPECT_EQ(page->entries[0].size, 1u);
  EXPECT_EQ(page->entries[1].name, "b.txt");
  EXPECT_EQ(page->entries[1].size, 2u);
  EXPECT_EQ(page->entries[2].name, "c");
  EXPECT_EQ(page->entries[2].type, EntryType::kDirectory);
  // more is true and next_marker is the last name even though this page already held every entry;
  // only the empty page that follows, with more false, ends the listing.
  EXPECT_TRUE(page->more);
  EXPECT_EQ(page->next_marker, "c");

  auto after = client_->ListPage(bucket_, "/d", page->next_marker);
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(after->entries.empty());
  EXPECT_FALSE(after->more);

  // A directory that does not exist is a not-found status, not an empty page.
  EXPECT_TRUE(client_->ListPage(bucket_, "/missing").status().IsNotFound());
}

TEST_F(TypedClientCallsTest, ListEntriesPagesThroughADirectory) {
  // With two entries a page, the five files come as {a,b}, {c,d}, {e} and then an empty page after
  // e, four list requests in all.
  Emu().SetPageSize(2);
  const std::vector<std::string> names = {"a", "b", "c", "d", "e"};
  for (const std::string& n : names) Emu().PutFile(bucket_, "/d/" + n, n + n);
  std::vector<std::string> got;
  // ListEntries fetches pages as the loop asks for them and yields one result per entry.
  for (const auto& entry : client_->ListEntries(bucket_, "/d")) {
    ASSERT_TRUE(entry.ok()) << entry.status().ToString();
    got.push_back(entry->name);
    EXPECT_TRUE(entry->is_file());
    EXPECT_EQ(entry->size, 2u);
  }
  EXPECT_EQ(got, names);
  // Pages after "", "b", "d", and "e" (which holds nothing).
  const std::vector<std::string> lists = LogOf("/api/vrix_list_file");
  ASSERT_EQ(lists.size(), 4u);
  // The first request carries no marker and each later one carries the last name of the page
  // before; the trailing "&" makes "marker=b&" match the value b exactly and not a longer one.
  EXPECT_EQ(lists[0].find("marker="), std::string::npos) << lists[0];
  EXPECT_NE(lists[1].find("marker=b&"), std::string::npos) << lists[1];
  EXPECT_NE(lists[2].find("marker=d&"), std::string::npos) << lists[2];
  EXPECT_NE(lists[3].find("marker=e&"), std::string::npos) << lists[3];
}

TEST_F(TypedClientCallsTest, ListEntriesEndsWithTheFailure) {
  std::vector<Status> got;
  // A listing that fails yields exactly one result holding the failure, and the loop then ends.
  for (const auto& entry : client_->ListEntries(bucket_, "/missing")) got.push_back(entry.status());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].IsNotFound()) << got[0].ToString();

  // An empty directory yields no results at all, not even an ok one.
  Emu().MakeDir(bucket_, "/empty");
  int seen = 0;
  for (const auto& entry : client_->ListEntries(bucket_, "/empty")) {
    (void)entry;
    ++seen;
  }
  EXPECT_EQ(seen, 0);
}

// Records what a walk visits, in order.
class RecordingVisitor : public vrixsdk::WalkVisitor {
 public:
  // With a trailing slash on directory paths, a file's dir and name join by plain concatenation:
  // "/a/" and "1.txt" make "/a/1.txt".
  vrixsdk::PathJoin Join() const override { return vrixsdk::PathJoin::kTrailingSlash; }
  // Counts every failed try, including those the retry policy later recovers from.
  void OnFailedTry(const vrixsdk::FailedTry&) override { ++failed_tries; }
  // Failures and refusals go into visits, so any unexpected one makes the comparison with the
  // expected list fail.
  void OnPageFailed(const std::string& dir, const vrixsdk::ListingPage&) override {
    visits.push_back("failed " + dir);
  }
  void OnRefused(const std::string& dir, const vrixsdk::Refusal&) override {
    visits.push_back("refused " + dir);
  }
  void OnFile(const std::string& dir, const vrixsdk::Entry& file) override {
    // A file without a known size is recorded as "-1", so a missing size still shows up in the
    // comparison.
    visits.push_back("file " + dir + file.name + " " +
                     (file.size ? std::to_string(*file.size) : std::string("-1")));
  }
  // Called once a directory's contents are done; an unwalked directory is recorded apart, so it
  // cannot pass for a walked one.
  void OnDirEnd(const std::string& dir, bool walked) override {
    visits.push_back(std::string(walked ? "dir " : "dir unwalked ") + dir);
  }
  // Kept in call order, so a walk with several jobs must still report in the same order as one
  // job.
  std::vector<std::string> visits;
  int failed_tries = 0;
};

TEST_F(TypedClientCallsTest, WalkTreeGivesTheSameEntriesWithOneAndFourJobs) {
  Emu().SetPageSize(2);
  Emu().PutFile(bucket_, "/4.txt", "four");
  Emu().PutFile(bucket_, "/5.txt", "fives");
  Emu().PutFile(bucket_, "/a/1.txt", "1");
  Emu().PutFile(bucket_, "/a/2.txt", "22");
  Emu().PutFile(bucket_, "/a/b/3.txt", "333");
  Emu().MakeDir(bucket_, "/c");
  // /c/d comes into being through the file put under it, so /c holds only a directory.
  Emu().PutFile(bucket_, "/c/d/6.txt", "666666");
  // Depth first, in the byte order of names.
  const std::vector<std::string> expected = {
      "file /4.txt 4",  "file /5.txt 5",   "file /a/1.txt 1", "file /a/2.txt 2",
      "file /a/b/3.txt 3", "dir /a/b/",    "dir /a/",         "file /c/d/6.txt 6",
      "dir /c/d/",      "dir /c/"};
  // Every walk runs on one loop on the calling thread, whatever its clock:
  // this fixture's (whose waits only move it on), the steady one, and with
  // pacing, whose waits are the loop's timers on the clock.
  auto threads = std::make_shared<std::set<std::thread::id>>();
  // The set and its mutex are held by shared_ptr and captured by value in on_exchange, so the
  // callback owns them whatever the client does with it.
  auto threads_mu = std::make_shared<std::mutex>();
  // Builds a client that records the thread of each exchange and then applies the case's own
  // option changes through tune.
  auto watched = [&](const Tune& tune) {
    return NewClient([&](vrixsdk::ClientOptions& o) {
      o.on_exchange = [threads, threads_mu](const vrixsdk::ExchangeRecord&) {
        std::lock_guard<std::mutex> lock(*threads_mu);
        threads->insert(std::this_thread::get_id());
      };
      tune(o);
    });
  };
  std::unique_ptr<vrixsdk::Client> fake_clock = watched([](vrixsdk::ClientOptions&) {});
  std::unique_ptr<vrixsdk::Client> steady = watched([](vrixsdk::ClientOptions& o) { o.clock = nullptr; });
  auto paced_clock = std::make_shared<vrixtest::FakeRequestClock>();
  std::unique_ptr<vrixsdk::Client> paced = watched([&](vrixsdk::ClientOptions& o) {
    o.clock = paced_clock;
    // Two requests a second is one token every 500 ms, the bound each wait is checked against
    // below.
    o.pacing.requests_per_second = 2;
  });
  struct Case {
    const char* name;
    vrixsdk::Client* client;
    int jobs;
  };
  // Five walks: the fixture clock client with one and four jobs, the steady clock with four, and
  // the paced client with one and four.
  for (const Case& c : {Case{"this fixture's clock", fake_clock.get(), 1},
                        Case{"this fixture's clock", fake_clock.get(), 4},
                        Case{"the steady clock", steady.get(), 4},
                        Case{"paced", paced.get(), 1}, Case{"paced", paced.get(), 4}}) {
    SCOPED_TRACE(std::string(c.name) + ", jobs " + std::to_string(c.jobs));
    RecordingVisitor visitor;
    vrixsdk::WalkOptions options;
    options.jobs = c.jobs;
    EXPECT_EQ(c.client->WalkTree(bucket_, "/", visitor, options), vrixsdk::WalkResult::kComplete);
    // Every walk, whatever its clock or job count, must give exactly the expected visits with no
    // failed tries.
    EXPECT_EQ(visitor.visits, expected);
    EXPECT_EQ(visitor.failed_tries, 0);
  }
  // Across all five walks every exchange ran on the test's own thread, so the set holds that one
  // id.
  EXPECT_EQ(*threads, std::set<std::thread::id>{std::this_thread::get_id()});
  // The paced walks waited for their tokens on the clock, on this thread.
  const auto waits = paced_clock->Waits();
  EXPECT_FALSE(waits.empty());
  for (const auto& wait : waits) {
    EXPECT_EQ(wait.thread, std::this_thread::get_id());
    // At two requests a second, no single wait can be longer than 500 ms.
    EXPECT_LE(wait.length(), std::chrono::milliseconds(500));
  }
}

TEST_F(TypedClientCallsTest, WalkTreeRetriesAFailedPageThroughThePolicy) {
  // Three scripted 503 replies to the list endpoint come before the emulator answers normally.
  Emu().PutFile(bucket_, "/a/1.txt", "1");
  // Three failures: more than the counting tools' three tries in all, within
  // the client's four.
  Script("/api/vrix_list_file", vrixemu::FaultKind::kStatus, 3,
         [](vrixemu::Fault& f) { f.status = 503; });
  RecordingVisitor visitor;
  EXPECT_EQ(client_->WalkTree(bucket_, "/", visitor), vrixsdk::WalkResult::kComplete);
  // The three failures reach OnFailedTry, yet the visits are exactly those of a walk that never
  // failed.
  EXPECT_EQ(visitor.failed_tries, 3);
  EXPECT_EQ(visitor.visits, (std::vector<std::string>{"file /a/1.txt 1", "dir /a/"}));
}

// ---- objects

TEST_F(TypedClientCallsTest, StatOfAFileAndOfADirectory) {
  // 1234 bytes, so Stat's size can be checked against a known count.
  Emu().PutFile(bucket_, "/d/f.bin", std::string(1234, 'x'));
  auto file = client_->Stat(bucket_, "/d/f.bin");
  ASSERT_TRUE(file.ok()) << file.status().ToString();
  EXPECT_FALSE(file->is_directory());
  EXPECT_EQ(file->size, 1234u);
  EXPECT_EQ(file->path, "/d/f.bin");

  auto dir = client_->Stat(bucket_, "/d");
  ASSERT_TRUE(dir.ok());
  EXPECT_TRUE(dir->is_directory());

  Status missing = client_->Stat(bucket_, "/d/none").status();
  EXPECT_TRUE(missing.IsNotFound()) << missing.ToString();
  // A not-found status is not retryable, so a retry policy gives up on it at once.
  EXPECT_FALSE(missing.retryable());
}

TEST_F(TypedClientCallsTest, ExistsTellsNotFoundFromFailure) {
  Emu().PutFile(bucket_, "/here.txt", "x");
  // Exists turns a not-found into an ok result holding false, and an existing path into an ok
  // result holding true.
  auto here = client_->Exists(bucket_, "/here.txt");
  ASSERT_TRUE(here.ok());
  EXPECT_TRUE(*here);
  auto there = client_->Exists(bucket_, "/nowhere.txt");
  ASSERT_TRUE(there.ok());
  EXPECT_FALSE(*there);
  // Another refusal is a failure, not "does not exist".
  auto no_bucket = client_->Exists(bucket_ + "-none", "/here.txt");
  // A missing bucket is a failed result carrying NoSuchBucket, never an ok false.
  ASSERT_FALSE(no_bucket.ok());
  EXPECT_EQ(no_bucket.status().service_code(), vrixsdk::kServiceCodeNoSuchBucket);
}

TEST_F(TypedClientCallsTest, AttributesSetAreSeenByStat) {
  Emu().PutFile(bucket_, "/f.txt", "x");
  // The value "blue green" has a blank in it and must come back from Stat unchanged.
  ASSERT_TRUE(client_->SetAttributes(bucket_, "/f.txt", {{"owner", "zoe"}, {"color", "blue green"}})
                  .ok());
  auto info = client_->Stat(bucket_, "/f.txt");
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->attributes.at("owner"), "zoe");
  EXPECT_EQ(info->attributes.at("color"), "blue green");
  // Size and type come back in their own members, not in the attribute map.
  EXPECT_EQ(info->attributes.count("size"), 0u);  // read into its own member
  EXPECT_EQ(info->attributes.count("type"), 0u);
  // Setting attributes on a missing file is a not-found status.
  EXPECT_TRUE(client_->SetAttributes(bucket_, "/none.txt", {{"owner", "zoe"}}).IsNotFound());
}

TEST_F(TypedClientCallsTest, ReservedAttributeNamesAreRefusedBeforeSending) {
  Emu().PutFile(bucket_, "/f.txt", "x");
  // Fourteen names, the empty name among them, each refused wherever the client takes caller-given
  // names.
  const char* const reserved[] = {"accessId", "secretId", "sdk",  "time",      "sign",
                                  "bucketId", "path",     "spath", "dpath",    "marker",
                                  "deleteObj", "offset",  "vrixFile", ""};
  // Fourteen names times three calls make 42 refusals, and an unchanged request count proves none
  // of them reached the service.
  const std::uint64_t before = Emu().RequestCount();
  for (const char* name : reserved) {
    SCOPED_TRACE(std::string("name \"") + name + "\"");
    // In SetAttributes the reserved name sits beside an allowed one; one reserved name is enough
    // to refuse the whole call.
    for (const Status& s : {client_->SetAttributes(bucket_, "/f.txt", {{"owner", "zoe"}, {name, "v"}}),
                            client_->SetBucket(bucket_, {{name, "v"}}),
                            client_->CreateBucket(bucket_ + "-x", {{name, "v"}})}) {
      EXPECT_EQ(s.kind(), StatusKind::kLocal) << s.ToString();
      // A local refusal is never worth retrying, so it must not be marked retryable.
      EXPECT_FALSE(s.retryable());
    }
  }
  EXPECT_EQ(Emu().RequestCount(), before);
}

TEST_F(TypedClientCallsTest, RenameMovesAFile) {
  Emu().PutFile(bucket_, "/in/a.txt", "payload");
  Emu().MakeDir(bucket_, "/out");
  ASSERT_TRUE(client_->Rename(bucket_, "/in/a.txt", "/out/b.txt").ok());
  EXPECT_FALSE(Emu().FileContent(bucket_, "/in/a.txt").has_value());
  EXPECT_EQ(Emu().FileContent(bucket_, "/out/b.txt").value_or(""), "payload");
  // The source is gone after the first rename, so a second rename of it is not-found.
  EXPECT_TRUE(client_->Rename(bucket_, "/in/a.txt", "/out/c.txt").IsNotFound());
}

TEST_F(TypedClientCallsTest, RemoveTakesAFileAway) {
  Emu().PutFile(bucket_, "/d/a.txt", "x");
  Emu().PutFile(bucket_, "/top.txt", "y");
  ASSERT_TRUE(client_->Remove(bucket_, "/d/a.txt").ok());
  // A path without a leading slash is taken as starting from the root, so "top.txt" names
  // "/top.txt".
  ASSERT_TRUE(client_->Remove(bucket_, "top.txt").ok());  // the leading "/" is implied
  EXPECT_FALSE(Emu().FileContent(bucket_, "/d/a.txt").has_value());
  EXPECT_FALSE(Emu().FileContent(bucket_, "/top.txt").has_value());
  auto dir = client_->Stat(bucket_, "/d");
  // Removing the last file of /d does not remove /d itself.
  ASSERT_TRUE(dir.ok());  // its directory stays
  EXPECT_TRUE(client_->Remove(bucket_, "/d/a.txt").IsNotFound());
  // "/", "" and "//" all name the bucket root, which Remove refuses locally without sending a
  // request.
  for (const char* root : {"/", "", "//"}) {
    SCOPED_TRACE(root);
    EXPECT_EQ(client_->Remove(bucket_, root).kind(), StatusKind::kLocal);
  }
}

}  // namespace
}  // namespace clienttest

// Every call of the typed client against replies that are status 200 but
// not what the service sends: the wrong types, numbers out of range, missing
// members. Each must end in a kBadReply status (never a crash, an exception
// or a made-up value), and the few replies that are odd but usable must be
// read exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "typed_client_fixture.h"

namespace clienttest {
namespace {

using vrixemu::FaultKind;
using vrixsdk::Client;
using vrixsdk::Status;
using vrixsdk::StatusKind;

struct Reply {
  const char* name;
  std::string body;
  StatusKind kind = StatusKind::kBadReply;
  const char* message = "";  // a part of the status's message
};

// Replies no call can read: the judgement every reply goes through.
std::vector<Reply> Unreadable() {
  return {
      {"not JSON", "<html>502 Bad Gateway</html>"},
      {"empty", ""},
      {"cut short", "{\"code\":0,\"data\":{"},
      {"a list", "[1,2]"},
      {"a string", "\"ok\""},
      {"a number", "0"},
      {"code as text", "{\"code\":\"0\"}"},
      {"code 1e19", "{\"code\":1e19}"},
      {"code 2^64-1", "{\"code\":18446744073709551615}"},
      {"code 2^31", "{\"code\":2147483648}"},
      {"code a fraction", "{\"code\":0.5}"},
      {"code a list", "{\"code\":[0]}"},
      {"code an object", "{\"code\":{}}"},
  };
}

// The members of an object's attributes ("data" of get_meta).
std::vector<Reply> ObjectReplies() {
  const auto data = [](const std::string& members) {
    return "{\"code\":0,\"data\":{" + members + "}}";
  };
  return {
      {"no data", "{\"code\":0}", StatusKind::kBadReply, "\"data\""},
      {"data null", "{\"code\":0,\"data\":null}", StatusKind::kBadReply, "\"data\""},
      {"data as a string", "{\"code\":0,\"data\":\"file\"}", StatusKind::kBadReply, "\"data\""},
      {"data a list", "{\"code\":0,\"data\":[1,2]}", StatusKind::kBadReply, "\"data\""},
      {"no type", data("\"size\":3"), StatusKind::kBadReply, "\"type\""},
      {"type as text", data("\"type\":\"1\",\"size\":3"), StatusKind::kBadReply, "\"type\""},
      {"type 1e19", data("\"type\":1e19,\"size\":3"), StatusKind::kBadReply, "\"type\""},
      {"type 2^64-1", data("\"type\":18446744073709551615,\"size\":3"), StatusKind::kBadReply,
       "\"type\""},
      {"size -1", data("\"type\":1,\"size\":-1"), StatusKind::kBadReply, "\"size\""},
      {"size 1e19", data("\"type\":1,\"size\":1e19"), StatusKind::kBadReply, "\"size\""},
      {"size 1e3", data("\"type\":1,\"size\":1e3"), StatusKind::kBadReply, "\"size\""},
      {"size 2^64", data("\"type\":1,\"size\":18446744073709551616"), StatusKind::kBadReply,
       "\"size\""},
      {"size as a string", data("\"type\":1,\"size\":\"3\""), StatusKind::kBadReply, "\"size\""},
      {"size a fraction", data("\"type\":1,\"size\":2.5"), StatusKind::kBadReply, "\"size\""},
      {"size a list", data("\"type\":1,\"size\":[3]"), StatusKind::kBadReply, "\"size\""},
      {"size true", data("\"type\":1,\"size\":true"), StatusKind::kBadReply, "\"size\""},
      {"path a number", data("\"type\":1,\"size\":3,\"path\":5"), StatusKind::kBadReply,
       "\"path\""},
  };
}

std::vector<Reply> BucketReplies() {
  const auto data = [](const std::string& members) {
    return "{\"code\":0,\"data\":{" + members + "}}";
  };
  return {
      {"no data", "{\"code\":0}", StatusKind::kBadReply, "\"data\""},
      {"data as a string", "{\"code\":0,\"data\":\"b\"}", StatusKind::kBadReply, "\"data\""},
      {"data a list", "{\"code\":0,\"data\":[1,2]}", StatusKind::kBadReply, "\"data\""},
      {"acl as text", data("\"acl\":\"0\""), StatusKind::kBadReply, "\"acl\""},
      {"acl 1e19", data("\"acl\":1e19"), StatusKind::kBadReply, "\"acl\""},
      {"acl 2^32", data("\"acl\":4294967296"), StatusKind::kBadReply, "\"acl\""},
      {"acl 2^64-1", data("\"acl\":18446744073709551615"), StatusKind::kBadReply, "\"acl\""},
      {"acl a list", data("\"acl\":[0]"), StatusKind::kBadReply, "\"acl\""},
      {"name a number", data("\"bucketId\":5,\"acl\":1"), StatusKind::kBadReply, "\"bucketId\""},
  };
}

std::vector<Reply> BucketListReplies() {
  return {
      {"data as a string", "{\"code\":0,\"data\":\"b\"}", StatusKind::kBadReply, "\"data\""},
      {"data a number", "{\"code\":0,\"data\":7}", StatusKind::kBadReply, "\"data\""},
      {"data [1,2]", "{\"code\":0,\"data\":[1,2]}", StatusKind::kBadReply, "not an object"},
      {"buckets [1,2]", "{\"code\":0,\"data\":{\"buckets\":[1,2]}}", StatusKind::kBadReply,
       "not an object"},
      {"buckets as a string", "{\"code\":0,\"data\":{\"buckets\":\"b\"}}", StatusKind::kBadReply,
       "\"buckets\""},
      {"a bucket without a name", "{\"code\":0,\"data\":{\"buckets\":[{\"acl\":1}]}}",
       StatusKind::kBadReply, "\"bucketId\""},
      {"a name as a number", "{\"code\":0,\"data\":{\"buckets\":[{\"bucketId\":5}]}}",
       StatusKind::kBadReply, "\"bucketId\""},
      {"acl 1e19", "{\"code\":0,\"data\":{\"buckets\":[{\"bucketId\":\"b\",\"acl\":1e19}]}}",
       StatusKind::kBadReply, "\"acl\""},
      {"acl as text", "{\"code\":0,\"data\":{\"buckets\":[{\"bucketId\":\"b\",\"acl\":\"1\"}]}}",
       StatusKind::kBadReply, "\"acl\""},
  };
}

// "data" / "size" of an upload's or a completion's reply.
std::vector<Reply> StoredSizeReplies() {
  return {
      {"data as a string", "{\"code\":0,\"data\":\"x\"}", StatusKind::kBadReply, "\"data\""},
      {"data a list", "{\"code\":0,\"data\":[1,2]}", StatusKind::kBadReply, "\"data\""},
      {"size -1", "{\"code\":0,\"data\":{\"size\":-1}}", StatusKind::kBadReply, "\"size\""},
      {"size 1e19", "{\"code\":0,\"data\":{\"size\":1e19}}", StatusKind::kBadReply, "\"size\""},
      {"size as a string", "{\"code\":0,\"data\":{\"size\":\"20\"}}", StatusKind::kBadReply,
       "\"size\""},
      {"size a fraction", "{\"code\":0,\"data\":{\"size\":20.5}}", StatusKind::kBadReply,
       "\"size\""},
      // Readable, and not the source's size.
      {"size 2^64-1", "{\"code\":0,\"data\":{\"size\":18446744073709551615}}", StatusKind::kLocal,
       "does not match"},
      {"size 0", "{\"code\":0,\"data\":{\"size\":0}}", StatusKind::kLocal, "does not match"},
  };
}

std::vector<Reply> ListingReplies() {
  const auto files = [](const std::string& list) {
    return "{\"code\":0,\"data\":{\"files\":" + list + "}}";
  };
  return {
      {"data as a string", "{\"code\":0,\"data\":\"x\"}", StatusKind::kBadReply, "listing"},
      {"data a list", "{\"code\":0,\"data\":[1,2]}", StatusKind::kBadReply, "listing"},
      {"files as a string", files("\"x\""), StatusKind::kBadReply, "listing"},
      {"files [1,2]", files("[1,2]"), StatusKind::kBadReply, "listing"},
      {"a name as a number", files("[{\"name\":5,\"type\":1}]"), StatusKind::kBadReply, "listing"},
      {"a type as text", files("[{\"name\":\"a\",\"type\":\"1\"}]"), StatusKind::kBadReply,
       "listing"},
      {"a type 1e19", files("[{\"name\":\"a\",\"type\":1e19}]"), StatusKind::kBadReply, "listing"},
      {"a name holding /", files("[{\"name\":\"a/b\",\"type\":1}]"), StatusKind::kBadReply,
       "name"},
      {"a name ..", files("[{\"name\":\"..\",\"type\":2}]"), StatusKind::kBadReply, "name"},
      {"a last name that does not move on", files("[{\"name\":\"\",\"type\":1}]"),
       StatusKind::kBadReply, "move on"},
  };
}

struct CallCase {
  const char* name;
  const char* api;  // the request whose reply is replaced
  std::function<void(const std::string& bucket)> prepare;
  std::function<Status(Client& client, const std::string& bucket)> call;
  std::vector<Reply> replies;  // beside the unreadable ones
};

std::vector<CallCase> Calls() {
  const auto none = [](const std::string&) {};
  const auto with_file = [](const std::string& b) { Emu().PutFile(b, "/d/f.txt", "twenty bytes of data"); };
  const auto parts = [](Client& c, const std::string& b) {
    auto source = vrixsdk::MemoryUploadSource(std::string(20, 'p'));
    vrixsdk::UploadOptions options;
    options.part_size = 8;
    options.jobs = 2;
    return c.Upload(b, "/parts.bin", *source, options).status();
  };
  return {
      {"ListBuckets", "/api/vrix_list_bucket", none,
       [](Client& c, const std::string&) { return c.ListBuckets().status(); }, BucketListReplies()},
      {"GetBucket", "/api/vrix_get_bucket", none,
       [](Client& c, const std::string& b) { return c.GetBucket(b).status(); }, BucketReplies()},
      {"CreateBucket", "/api/vrix_create_bucket", none,
       [](Client& c, const std::string& b) { return c.CreateBucket(b + "-new"); }, {}},
      {"RemoveBucket", "/api/vrix_delete_bucket", none,
       [](Client& c, const std::string& b) { return c.RemoveBucket(b); }, {}},
      {"SetBucket", "/api/vrix_set_bucket", none,
       [](Client& c, const std::string& b) { return c.SetBucket(b, {{"acl", "1"}}); }, {}},
      {"MakeDirectory", "/api/vrix_mkdir", none,
       [](Client& c, const std::string& b) { return c.MakeDirectory(b, "/new"); }, {}},
      {"RemoveDirectory", "/api/vrix_rmdir", [](const std::string& b) { Emu().MakeDir(b, "/old"); },
       [](Client& c, const std::string& b) { return c.RemoveDirectory(b, "/old"); }, {}},
      {"ListPage", "/api/vrix_list_file", with_file,
       [](Client& c, const std::string& b) { return c.ListPage(b, "/d").status(); },
       ListingReplies()},
      {"ListEntries", "/api/vrix_list_file", with_file,
       [](Client& c, const std::string& b) {
         Status last;
         for (const auto& entry : c.ListEntries(b, "/d")) last = entry.status();
         return last;
       },
       ListingReplies()},
      {"Stat", "/api/vrix_get_meta", with_file,
       [](Client& c, const std::string& b) { return c.Stat(b, "/d/f.txt").status(); },
       ObjectReplies()},
      {"Exists", "/api/vrix_get_meta", with_file,
       [](Client& c, const std::string& b) { return c.Exists(b, "/d/f.txt").status(); },
       ObjectReplies()},
      {"SetAttributes", "/api/vrix_set_meta", with_file,
       [](Client& c, const std::string& b) { return c.SetAttributes(b, "/d/f.txt", {{"k", "v"}}); },
       {}},
      {"Rename", "/api/vrix_rename", with_file,
       [](Client& c, const std::string& b) { return c.Rename(b, "/d/f.txt", "/d/g.txt"); }, {}},
      {"Remove", "/api/vrix_delete_file", with_file,
       [](Client& c, const std::string& b) { return c.Remove(b, "/d/f.txt"); }, {}},
      {"Remove, its look first", "/api/vrix_get_meta", with_file,
       [](Client& c, const std::string& b) { return c.Remove(b, "/d/f.txt"); }, ObjectReplies()},
      {"Upload whole", "/api/vrix_upload", none,
       [](Client& c, const std::string& b) {
         auto source = vrixsdk::MemoryUploadSource(std::string(20, 'w'));
         return c.Upload(b, "/whole.bin", *source).status();
       },
       StoredSizeReplies()},
      {"Upload in parts, a part", "/api/vrix_multipart_upload", none, parts, {}},
      {"Upload in parts, the completion", "/api/vrix_complete_multipart_upload", none, parts,
       StoredSizeReplies()},
      {"Download, the file's attributes", "/api/vrix_get_meta", with_file,
       [](Client& c, const std::string& b) {
         std::string got;
         return c.DownloadWith(b, "/d/f.txt", [&](const char* p, std::size_t n) {
                   got.append(p, n);
                   return true;
                 }, nullptr).status();
       },
       ObjectReplies()},
      {"Download, the bucket's acl", "/api/vrix_get_bucket", with_file,
       [](Client& c, const std::string& b) {
         return c.DownloadWith(b, "/d/f.txt", [](const char*, std::size_t) { return true; },
                               nullptr)
             .status();
       },
       BucketReplies()},
      {"DownloadUrl", "/api/vrix_get_bucket", with_file,
       [](Client& c, const std::string& b) { return c.DownloadUrl(b, "/d/f.txt").status(); },
       BucketReplies()},
  };
}

class TypedClientHostileTest : public TypedClientTest {};

TEST_F(TypedClientHostileTest, EveryCallReadsHostileRepliesAsBadReplies) {
  for (const CallCase& call : Calls()) {
    SCOPED_TRACE(call.name);
    std::vector<Reply> replies = Unreadable();
    replies.insert(replies.end(), call.replies.begin(), call.replies.end());
    for (const Reply& reply : replies) {
      SCOPED_TRACE(reply.name);
      // A bucket of its own for every row: each starts from the same state.
      bucket_ += "x";
      Emu().AddBucket(bucket_, 1);
      call.prepare(bucket_);
      Emu().ClearFaults();
      Script(call.api, FaultKind::kStatus, 1, [&](vrixemu::Fault& f) {
        f.bucket.clear();  // a bucket the call makes is another
        f.status = 200;
        f.body = reply.body;
      });
      auto client = NewClient([](vrixsdk::ClientOptions& o) { o.retry.max_retries = 0; });
      const Status status = call.call(*client, bucket_);
      EXPECT_EQ(status.kind(), reply.kind) << status.ToString();
      EXPECT_NE(status.message().find(reply.message), std::string::npos) << status.ToString();
      EXPECT_TRUE(Emu().PendingFaults().empty()) << "the hostile reply was never asked for";
      // A bad reply may be worth another try; it never is when it was read.
      EXPECT_EQ(status.retryable(), reply.kind == StatusKind::kBadReply);
    }
  }
}

// Odd but readable: the extremes of each range, and members the client does
// not know, are read as they stand.
TEST_F(TypedClientHostileTest, ExtremeButUsableValuesAreReadExactly) {
  Emu().PutFile(bucket_, "/f.txt", "x");
  auto client = NewClient([](vrixsdk::ClientOptions& o) { o.retry.max_retries = 0; });
  auto replace = [&](const char* api, const std::string& body) {
    Emu().ClearFaults();
    Script(api, FaultKind::kStatus, 1, [&](vrixemu::Fault& f) {
      f.status = 200;
      f.body = body;
    });
  };

  replace("/api/vrix_get_meta",
          "{\"code\":0,\"data\":{\"type\":7,\"size\":18446744073709551615,\"path\":\"/f.txt\","
          "\"owner\":\"zoe\",\"n\":-3,\"big\":18446744073709551615,\"r\":1.5,\"b\":false,"
          "\"list\":[1],\"obj\":{},\"nothing\":null},\"extra\":1}");
  auto info = client->Stat(bucket_, "/f.txt");
  ASSERT_TRUE(info.ok()) << info.status().ToString();
  EXPECT_TRUE(info->is_directory());  // every type but 1
  EXPECT_EQ(info->size, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(info->attributes, (vrixsdk::Attributes{{"owner", "zoe"},
                                                   {"n", "-3"},
                                                   {"big", "18446744073709551615"},
                                                   {"r", "1.5"},
                                                   {"b", "false"}}));

  replace("/api/vrix_get_meta", "{\"code\":0,\"data\":{\"type\":1}}");
  info = client->Stat(bucket_, "/f.txt");
  ASSERT_TRUE(info.ok()) << info.status().ToString();
  EXPECT_FALSE(info->size.has_value());

  replace("/api/vrix_get_bucket", "{\"code\":0,\"data\":{\"acl\":-2147483648}}");
  auto bucket = client->GetBucket(bucket_);
  ASSERT_TRUE(bucket.ok()) << bucket.status().ToString();
  EXPECT_EQ(bucket->acl, std::numeric_limits<int>::min());
  EXPECT_EQ(bucket->name, bucket_);  // the reply named none

  // A file whose attributes give no size cannot be downloaded.
  replace("/api/vrix_get_meta", "{\"code\":0,\"data\":{\"type\":1}}");
  auto download = client->DownloadWith(
      bucket_, "/f.txt", [](const char*, std::size_t) { return true; }, nullptr);
  EXPECT_EQ(download.status().kind(), StatusKind::kBadReply) << download.status().ToString();

  // No "data" at all: no bucket.
  replace("/api/vrix_list_bucket", "{\"code\":0}");
  auto buckets = client->ListBuckets();
  ASSERT_TRUE(buckets.ok()) << buckets.status().ToString();
  EXPECT_TRUE(buckets->empty());

  // A listing entry with a size out of range is an entry without a size.
  replace("/api/vrix_list_file",
          "{\"code\":0,\"data\":{\"files\":[{\"name\":\"a\",\"type\":1,\"size\":-1},"
          "{\"name\":\"b\",\"type\":1,\"size\":1e19},{\"name\":\"c\",\"type\":2}]}}");
  auto page = client->ListPage(bucket_, "/");
  ASSERT_TRUE(page.ok()) << page.status().ToString();
  ASSERT_EQ(page->entries.size(), 3u);
  EXPECT_FALSE(page->entries[0].size.has_value());
  EXPECT_FALSE(page->entries[1].size.has_value());
  EXPECT_TRUE(page->entries[0].is_file());
  EXPECT_FALSE(page->entries[2].is_file());
  EXPECT_EQ(page->next_marker, "c");
}

// A refusal is read from any readable reply, whatever else it holds.
TEST_F(TypedClientHostileTest, ARefusalIsTheServicesWhateverItsMessage) {
  auto client = NewClient([](vrixsdk::ClientOptions& o) { o.retry.max_retries = 0; });
  const struct {
    const char* body;
    int code;
    const char* message;
  } rows[] = {
      {"{\"code\":-1,\"msg\":\"no\"}", -1, "no"},
      {"{\"code\":30001,\"msg\":5}", 30001, ""},
      {"{\"code\":2147483647}", 2147483647, ""},
      {"{\"code\":-2147483648,\"msg\":\"a\\u0001b\"}", std::numeric_limits<int>::min(), "a\x01" "b"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    Emu().ClearFaults();
    Script("/api/vrix_mkdir", FaultKind::kStatus, 1, [&](vrixemu::Fault& f) {
      f.status = 200;
      f.body = row.body;
    });
    const Status status = client->MakeDirectory(bucket_, "/x");
    EXPECT_EQ(status.kind(), StatusKind::kService);
    EXPECT_EQ(status.service_code(), row.code);
    EXPECT_EQ(status.message(), row.message);
    EXPECT_FALSE(status.retryable());
    // Control bytes never reach a printed line as they are.
    EXPECT_EQ(status.ToString().find('\x01'), std::string::npos);
  }
}

}  // namespace
}  // namespace clienttest

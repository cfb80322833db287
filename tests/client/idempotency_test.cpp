// Requests that change something and whose first reply is lost: the service
// did the work, the client's next try is refused ("not found", "already
// exists", "no parts"), and the client must find out that the work is done
// instead of reporting the refusal. The emulator's "dropafter" fault handles
// a request and then closes the connection without its reply.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "client_test_util.h"
#include "emu_client.h"
#include "typed_client_fixture.h"

namespace clienttest {
namespace {

using vrixemu::FaultKind;
using vrixsdk::Client;
using vrixsdk::Status;
using vrixsdk::StatusKind;

// The lines of `api` in the log, each reduced to its verdict (the last word
// or words after the fields).
std::vector<std::string> Verdicts(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    // "METHOD PATH FIELDS VERDICT...": skip three words.
    std::size_t at = 0;
    for (int word = 0; word < 3 && at != std::string::npos; ++word) {
      at = line.find(' ', at);
      if (at != std::string::npos) ++at;
    }
    out.push_back(at == std::string::npos ? std::string() : line.substr(at));
  }
  return out;
}

class IdempotencyTest : public TypedClientTest {};

TEST_F(IdempotencyTest, DropAfterHandlesTheRequestAndLosesTheReply) {
  // Scripted through the control endpoint's JSON, and listed back by name.
  const std::string base = "http://" + EmuHost();
  emuclient::HttpResult added = emuclient::Post(
      base + "/_emu/faults",
      "{\"api\":\"/api/vrix_mkdir\",\"bucket\":\"" + bucket_ + "\",\"kind\":\"dropafter\"}");
  ASSERT_EQ(added.status, 200) << added.body;
  emuclient::HttpResult pending = emuclient::Get(base + "/_emu/faults");
  EXPECT_NE(pending.body.find("\"kind\":\"dropafter\""), std::string::npos) << pending.body;

  // Seen with a client that shares no code with the SDK: no reply at all,
  // yet the directory is made.
  const emuclient::Account account{kPlain.id, kPlain.key, kPlain.secret_id};
  emuclient::HttpResult made = emuclient::Get(
      base + emuclient::SignedTarget("/api/vrix_mkdir", {{"bucketId", bucket_}, {"path", "/made"}},
                                     account));
  EXPECT_EQ(made.curl_code, 52 /* CURLE_GOT_NOTHING */) << made.error;
  EXPECT_EQ(made.status, 0);
  EXPECT_TRUE(Emu().PendingFaults().empty());
  auto info = NewClient()->Stat(bucket_, "/made");
  ASSERT_TRUE(info.ok()) << info.status().ToString();
  EXPECT_TRUE(info->is_directory());
  EXPECT_EQ(Verdicts(LogOf("/api/vrix_mkdir")),
            std::vector<std::string>{"fault dropafter, handled: ok"});
}

struct LostReplyCase {
  const char* name;
  const char* api;
  // Prepares the bucket, then runs the call.
  std::function<void(const std::string& bucket)> prepare;
  std::function<Status(Client& client, const std::string& bucket)> call;
  // Holds when the work was done.
  std::function<void(Client& client, const std::string& bucket)> check;
};

std::vector<LostReplyCase> LostReplyCases() {
  // A bucket name of its own for each run of the bucket rows.
  auto made = std::make_shared<std::string>();
  auto gone = std::make_shared<std::string>();
  auto runs = std::make_shared<int>(0);
  return {
      {"CreateBucket", "/api/vrix_create_bucket",
       [made, runs](const std::string& b) { *made = b + "-made" + std::to_string(++*runs); },
       [made](Client& c, const std::string&) { return c.CreateBucket(*made); },
       [made](Client& c, const std::string&) {
         auto info = c.GetBucket(*made);
         EXPECT_TRUE(info.ok()) << info.status().ToString();
       }},
      {"RemoveBucket", "/api/vrix_delete_bucket",
       [gone, runs](const std::string& b) {
         *gone = b + "-gone" + std::to_string(++*runs);
         Emu().AddBucket(*gone);
       },
       [gone](Client& c, const std::string&) { return c.RemoveBucket(*gone); },
       [gone](Client& c, const std::string&) {
         EXPECT_EQ(c.GetBucket(*gone).status().service_code(), vrixsdk::kServiceCodeNoSuchBucket);
       }},
      {"Remove", "/api/vrix_delete_file",
       [](const std::string& b) { Emu().PutFile(b, "/dir/gone.txt", "bytes"); },
       [](Client& c, const std::string& b) { return c.Remove(b, "/dir/gone.txt"); },
       [](Client&, const std::string& b) {
         EXPECT_FALSE(Emu().FileContent(b, "/dir/gone.txt").has_value());
       }},
      {"Rename", "/api/vrix_rename",
       [](const std::string& b) { Emu().PutFile(b, "/from.txt", "moved bytes"); },
       [](Client& c, const std::string& b) { return c.Rename(b, "/from.txt", "/to.txt"); },
       [](Client&, const std::string& b) {
         EXPECT_FALSE(Emu().FileContent(b, "/from.txt").has_value());
         EXPECT_EQ(Emu().FileContent(b, "/to.txt").value_or(""), "moved bytes");
       }},
      {"MakeDirectory", "/api/vrix_mkdir", [](const std::string&) {},
       [](Client& c, const std::string& b) { return c.MakeDirectory(b, "/fresh"); },
       [](Client& c, const std::string& b) {
         auto info = c.Stat(b, "/fresh");
         ASSERT_TRUE(info.ok()) << info.status().ToString();
         EXPECT_TRUE(info->is_directory());
       }},
      {"RemoveDirectory", "/api/vrix_rmdir",
       [](const std::string& b) { Emu().MakeDir(b, "/empty"); },
       [](Client& c, const std::string& b) { return c.RemoveDirectory(b, "/empty"); },
       [](Client& c, const std::string& b) {
         auto there = c.Exists(b, "/empty");
         ASSERT_TRUE(there.ok()) << there.status().ToString();
         EXPECT_FALSE(*there);
       }},
      {"upload in parts, its completion", "/api/vrix_complete_multipart_upload",
       [](const std::string&) {},
       [](Client& c, const std::string& b) -> Status {
         auto source = vrixsdk::MemoryUploadSource(RandomBytes(2500, 7));
         vrixsdk::UploadOptions options;
         options.part_size = 1000;
         options.jobs = 2;
         auto sent = c.Upload(b, "/parts.bin", *source, options);
         if (!sent.ok()) return sent.status();
         EXPECT_TRUE(sent->in_parts);
         EXPECT_EQ(sent->size, 2500u);
         return Status();
       },
       [](Client&, const std::string& b) {
         EXPECT_EQ(Emu().FileContent(b, "/parts.bin").value_or(""), RandomBytes(2500, 7));
       }},
  };
}

// Each call on a client of its own, whose first request opens a fresh
// connection: the lost reply reaches the client as a failed try.
TEST_F(IdempotencyTest, ACallWhoseFirstReplyIsLostStillSucceeds) {
  for (const LostReplyCase& c : LostReplyCases()) {
    SCOPED_TRACE(c.name);
    Emu().ClearLog();
    c.prepare(bucket_);
    Script(c.api, FaultKind::kDropAfter, 1, [](vrixemu::Fault& f) { f.bucket.clear(); });
    auto client = NewClient();
    const Status status = c.call(*client, bucket_);
    EXPECT_TRUE(status.ok()) << status.ToString();
    EXPECT_TRUE(Emu().PendingFaults().empty());
    const std::vector<std::string> verdicts = Verdicts(LogOf(c.api));
    // The first try did the work; the next was refused by the service.
    ASSERT_EQ(verdicts.size(), 2u);
    EXPECT_EQ(verdicts[0], "fault dropafter, handled: ok");
    EXPECT_NE(verdicts[1], "ok");
    c.check(*client, bucket_);
  }
}

// The same on a client that has talked to the service before: its request
// goes out on a kept-alive connection, and when that closes without a reply
// libcurl sends the request once more by itself, so the client sees the
// refusal of the second sending as the first reply it gets.
TEST_F(IdempotencyTest, ALostReplyOnAReusedConnectionStillSucceeds) {
  for (const LostReplyCase& c : LostReplyCases()) {
    SCOPED_TRACE(c.name);
    Emu().ClearLog();
    c.prepare(bucket_);
    auto client = NewClient();
    ASSERT_TRUE(client->Exists(bucket_, "/").ok());  // a connection to keep
    Script(c.api, FaultKind::kDropAfter, 1, [](vrixemu::Fault& f) { f.bucket.clear(); });
    const Status status = c.call(*client, bucket_);
    EXPECT_TRUE(status.ok()) << status.ToString();
    EXPECT_TRUE(Emu().PendingFaults().empty());
    const std::vector<std::string> verdicts = Verdicts(LogOf(c.api));
    ASSERT_GE(verdicts.size(), 2u);
    EXPECT_EQ(verdicts[0], "fault dropafter, handled: ok");
    c.check(*client, bucket_);
  }
}

// Whichever request of the Remove loses its reply, a file that was never
// there is not reported removed.
TEST_F(IdempotencyTest, ARemoveOfAFileThatNeverExistedStillFailsWithNotFound) {
  for (bool reused : {false, true}) {
    SCOPED_TRACE(reused ? "on a reused connection" : "on a fresh connection");
    Emu().ClearLog();
    auto client = NewClient();
    if (reused) {
      ASSERT_TRUE(client->Exists(bucket_, "/").ok());
    }
    Script("", FaultKind::kDropAfter);  // the first request in the bucket
    const Status status = client->Remove(bucket_, "/never.txt");
    EXPECT_TRUE(status.IsNotFound()) << status.ToString();
    EXPECT_TRUE(Emu().PendingFaults().empty());
  }
}

// Without a lost reply, a refusal is the answer: nothing is checked or
// smoothed over.
TEST_F(IdempotencyTest, ARefusalWithoutALostReplyIsReported) {
  auto client = NewClient();
  Emu().MakeDir(bucket_, "/there");
  EXPECT_EQ(client->MakeDirectory(bucket_, "/there").service_code(),
            vrixsdk::kServiceCodeAlreadyExists);
  EXPECT_TRUE(client->Rename(bucket_, "/missing.txt", "/b.txt").IsNotFound());
  EXPECT_TRUE(client->RemoveDirectory(bucket_, "/missing").IsNotFound());
  // One request each: no second try, no look at the outcome.
  EXPECT_EQ(LogOf("/api/vrix_mkdir").size(), 1u);
  EXPECT_EQ(LogOf("/api/vrix_rename").size(), 1u);
  EXPECT_EQ(LogOf("/api/vrix_rmdir").size(), 1u);
  EXPECT_TRUE(LogOf("/api/vrix_get_meta").empty());

  // Remove asks first: a missing file is never asked to be removed, and a
  // directory is refused by the service.
  EXPECT_TRUE(client->Remove(bucket_, "/missing.txt").IsNotFound());
  EXPECT_TRUE(LogOf("/api/vrix_delete_file").empty());
  EXPECT_EQ(client->Remove(bucket_, "/there").service_code(), vrixsdk::kServiceCodeIsDirectory);
  EXPECT_EQ(LogOf("/api/vrix_delete_file").size(), 1u);
}

}  // namespace
}  // namespace clienttest

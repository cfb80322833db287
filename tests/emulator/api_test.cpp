// Request checks and the bucket, directory and object operations, over
// loopback with the independent client.
#include <gtest/gtest.h>

#include <ctime>

#include "emu_fixture.h"

namespace emutest {
namespace {

using emuclient::Account;
using emuclient::SignedTarget;

// ApiTest gives bucket "b" two files under /docs, one of them in the nested directory /docs/sub,
// and an empty directory /empty. Each test works on that state through Api, which signs as kAlice
// unless given another account.
class ApiTest : public EmulatorTest {
 protected:
  // Seed runs inside EmulatorTest::SetUp after both accounts are added and before Start, so these
  // calls write the store directly, not over HTTP. Nothing here creates bucket "b";
  // BucketLifecycle still expects the listing to contain it.
  void Seed() override {
    emu_->PutFile("b", "/docs/a.txt", "alpha");
    emu_->PutFile("b", "/docs/sub/c.txt", "gamma");
    emu_->MakeDir("b", "/empty");
  }
};

// Only the first occurrence of from is replaced. When from is absent the string comes back
// unchanged, so a mistyped pattern sends the good target and the row expecting a refusal fails on
// its code.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  std::size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Every row is sent as GET through Send, which also expects HTTP status 200 and a JSON object.
// Refusals are therefore checked as a nonzero code and a msg containing the row's text, inside a
// 200 reply.
TEST_F(ApiTest, RequestsAreCheckedAsTheServiceWould) {
  const std::map<std::string, std::string> list = {{"bucketId", "b"}, {"path", "/"}};
  const std::string good = SignedTarget("/api/vrix_list_file", list, kAlice);
  // The sign moved to the front: still a valid signature, but not last.
  const std::string sign = good.substr(good.find("sign="));
  const std::string sign_first =
      "/api/vrix_list_file?" + sign + "&" +
      good.substr(good.find('?') + 1, good.find("&sign=") - good.find('?') - 1);
  // kBob has a secret id and kAlice none, so a missing or different secretId fails only for kBob.
  // The "time altered" row relies on SignedTarget signing with time 1400000000 by default. That
  // time is far outside any real window, which works only because the fixture sets
  // time_window_seconds to 0.
  struct Row {
    const char* name;
    std::string target;
    int want_zero;  // 1: code 0 expected
    std::string msg;
  } rows[] = {
      {"good", good, 1, "ok"},
      {"good with secret id", SignedTarget("/api/vrix_list_file", list, kBob), 1, "ok"},
      {"unknown accessId",
       SignedTarget("/api/vrix_list_file", list, Account{"99999", kAlice.secret_key, ""}), 0,
       "unknown accessId"},
      {"secretId missing",
       SignedTarget("/api/vrix_list_file", list, Account{kBob.access_id, kBob.secret_key, ""}),
       0, "secretId mismatch"},
      {"secretId different",
       SignedTarget("/api/vrix_list_file", list, Account{kBob.access_id, kBob.secret_key, "x"}),
       0, "secretId mismatch"},
      {"wrong key",
       SignedTarget("/api/vrix_list_file", list, Account{kAlice.access_id, "other", ""}), 0,
       "signature mismatch"},
      {"value altered", Replace(good, "path=%2F", "path=%2Fdocs"), 0, "signature mismatch"},
      {"time altered", Replace(good, "time=1400000000", "time=1400000001"), 0,
       "signature mismatch"},
      {"field added", Replace(good, "&sign=", "&marker=a&sign="), 0, "signature mismatch"},
      {"api path swapped", Replace(good, "/api/vrix_list_file", "/api/vrix_mkdir"), 0,
       "signature mismatch"},
      {"sign missing", good.substr(0, good.find("&sign=")), 0, "sign is missing"},
      {"sign not last", sign_first, 0, "sign must be the last field"},
      {"duplicate field", Replace(good, "&sign=", "&path=%2F&sign="), 0, "duplicate field"},
      {"unknown api", SignedTarget("/api/vrix_no_such_thing", list, kAlice), 0, "unknown api"},
      {"upload sent with GET",
       SignedTarget("/api/vrix_upload", {{"bucketId", "b"}, {"path", "/n"}, {"vrixFile", "n"}},
                    kAlice),
       0, "must be sent with POST"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A refused request that answers with a status other than 200 also fails here, inside Send.
    Json::Value reply = Send("GET", r.target, "");
    if (r.want_zero == 1) {
      EXPECT_EQ(reply["code"].asInt(), 0) << reply.toStyledString();
    } else {
      EXPECT_NE(reply["code"].asInt(), 0);
      EXPECT_NE(reply["msg"].asString().find(r.msg), std::string::npos)
          << reply["msg"].asString();
    }
  }
}

// The mkdir signed with a wrong key is refused, and get_meta then finds no /new. The same mkdir,
// properly signed, succeeds; a leftover /new would make it fail as existing. type 2 marks a
// directory, as get_meta on "/docs/" shows.
TEST_F(ApiTest, ARefusedRequestChangesNothing) {
  std::string target = SignedTarget("/api/vrix_mkdir", {{"bucketId", "b"}, {"path", "/new"}},
                                    Account{kAlice.access_id, "wrong", ""});
  EXPECT_NE(Send("GET", target, "")["code"].asInt(), 0);
  EXPECT_NE(Api("/api/vrix_get_meta", {{"bucketId", "b"}, {"path", "/new"}})["code"].asInt(), 0);
  EXPECT_EQ(Api("/api/vrix_mkdir", {{"bucketId", "b"}, {"path", "/new"}})["code"].asInt(), 0);
  EXPECT_EQ(Api("/api/vrix_get_meta", {{"bucketId", "b"}, {"path", "/new"}})["data"]["type"], 2);
}

// Each row leaves out one field the api needs, and msg must equal "missing field: " plus that name
// exactly, not merely contain it.
TEST_F(ApiTest, MissingFieldsAreNamed) {
  struct Row {
    const char* api;
    std::map<std::string, std::string> fields;
    const char* missing;
  } rows[] = {
      {"/api/vrix_get_bucket", {}, "bucketId"},
      {"/api/vrix_list_file", {{"bucketId", "b"}}, "path"},
      {"/api/vrix_rename", {{"bucketId", "b"}, {"spath", "/x"}}, "dpath"},
      {"/api/vrix_delete_file", {{"bucketId", "b"}, {"path", "/x"}}, "deleteObj"},
      {"/api/vrix_set_bucket", {{"bucketId", "b"}}, "acl"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.api);
    Json::Value reply = Api(r.api, r.fields);
    EXPECT_NE(reply["code"].asInt(), 0);
    EXPECT_EQ(reply["msg"].asString(), std::string("missing field: ") + r.missing);
  }
}

TEST_F(ApiTest, BucketLifecycle) {
  EXPECT_EQ(Api("/api/vrix_create_bucket", {{"bucketId", "nb"}})["code"], 0);
  Json::Value got = Api("/api/vrix_get_bucket", {{"bucketId", "nb"}});
  EXPECT_EQ(got["code"], 0);
  EXPECT_EQ(got["data"]["bucketId"], "nb");
  EXPECT_EQ(got["data"]["acl"], 1);  // the default

  EXPECT_EQ(Api("/api/vrix_set_bucket", {{"bucketId", "nb"}, {"acl", "0"}})["code"], 0);
  EXPECT_EQ(Api("/api/vrix_get_bucket", {{"bucketId", "nb"}})["data"]["acl"], 0);
  // acl must be numeric: "x" is refused while "0" was accepted.
  EXPECT_NE(Api("/api/vrix_set_bucket", {{"bucketId", "nb"}, {"acl", "x"}})["code"], 0);

  Json::Value list = Api("/api/vrix_list_bucket", {});
  ASSERT_EQ(list["code"], 0);
  std::vector<std::string> names;
  for (const Json::Value& b : list["data"]["buckets"]) names.push_back(b["bucketId"].asString());
  // The listing must hold exactly the seeded "b" and the new "nb", in that order.
  EXPECT_EQ(names, (std::vector<std::string>{"b", "nb"}));

  struct Row {
    const char* api;
    const char* bucket;
    bool ok;
  } rows[] = {
      {"/api/vrix_create_bucket", "nb", false},  // exists
      {"/api/vrix_create_bucket", "", false},
      {"/api/vrix_delete_bucket", "b", false},   // not empty
      {"/api/vrix_delete_bucket", "nb", true},
      {"/api/vrix_get_bucket", "nb", false},     // gone
      {"/api/vrix_delete_bucket", "nb", false},
  };
  // The rows run in order and build on each other. Deleting "nb" succeeds because nothing was
  // stored in it, and the get and second delete after it must fail. Only success or failure is
  // compared, not the code's value.
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.api) + " " + r.bucket);
    EXPECT_EQ(Api(r.api, {{"bucketId", r.bucket}})["code"].asInt() == 0, r.ok);
  }
  // An acl given at creation replaces the default of 1.
  EXPECT_EQ(Api("/api/vrix_create_bucket", {{"bucketId", "private"}, {"acl", "0"}})["code"], 0);
  EXPECT_EQ(Api("/api/vrix_get_bucket", {{"bucketId", "private"}})["data"]["acl"], 0);
}

TEST_F(ApiTest, DirectoriesAndObjects) {
  // emplace does not overwrite, so a caller's own bucketId would win over "b"; none here pass one.
  auto code = [&](const char* api, std::map<std::string, std::string> f) {
    f.emplace("bucketId", "b");
    return Api(api, f)["code"].asInt();
  };
  EXPECT_EQ(code("/api/vrix_mkdir", {{"path", "/x/y/z/"}}), 0);  // parents made
  EXPECT_NE(code("/api/vrix_mkdir", {{"path", "/x/y"}}), 0);     // exists
  // A path running through a file is refused.
  EXPECT_NE(code("/api/vrix_mkdir", {{"path", "/docs/a.txt/q"}}), 0);
  EXPECT_NE(code("/api/vrix_rmdir", {{"path", "/x/y"}}), 0);     // not empty
  // "//x/y/z" normalises to /x/y/z, the leaf made by the first mkdir, so removing it works and the
  // same rmdir then fails.
  EXPECT_EQ(code("/api/vrix_rmdir", {{"path", "//x/y/z"}}), 0);
  EXPECT_NE(code("/api/vrix_rmdir", {{"path", "/x/y/z"}}), 0);   // gone
  EXPECT_NE(code("/api/vrix_rmdir", {{"path", "/docs/a.txt"}}), 0);
  EXPECT_NE(code("/api/vrix_rmdir", {{"path", "/"}}), 0);

  // A relative path with a doubled slash still finds /docs/a.txt. type 1 is a file, and size 5 is
  // the length of "alpha".
  Json::Value meta = Api("/api/vrix_get_meta", {{"bucketId", "b"}, {"path", "docs//a.txt"}});
  EXPECT_EQ(meta["code"], 0);
  EXPECT_EQ(meta["data"]["type"], 1);
  EXPECT_EQ(meta["data"]["size"], 5);
  EXPECT_EQ(Api("/api/vrix_get_meta", {{"bucketId", "b"}, {"path", "/docs/"}})["data"]["type"], 2);
  EXPECT_NE(code("/api/vrix_get_meta", {{"path", "/docs/none"}}), 0);

  // set_meta takes an arbitrary extra field. The get_meta that follows shows it next to size, so
  // custom fields sit beside the stored size rather than replacing it.
  EXPECT_EQ(code("/api/vrix_set_meta", {{"path", "/docs/a.txt"}, {"color", "red"}}), 0);
  meta = Api("/api/vrix_get_meta", {{"bucketId", "b"}, {"path", "/docs/a.txt"}});
  EXPECT_EQ(meta["data"]["color"], "red");
  EXPECT_EQ(meta["data"]["size"], 5);
  EXPECT_NE(code("/api/vrix_set_meta", {{"path", "/docs/none"}, {"color", "red"}}), 0);
}

TEST_F(ApiTest, RenameMovesFilesAndWholeDirectories) {
  auto code = [&](const char* api, std::map<std::string, std::string> f) {
    f.emplace("bucketId", "b");
    return Api(api, f)["code"].asInt();
  };
  // /moved does not exist beforehand; the rename makes it, and the refused row "/d2 -> /moved"
  // later relies on it existing.
  EXPECT_EQ(code("/api/vrix_rename", {{"spath", "/docs/a.txt"}, {"dpath", "/moved/a2.txt"}}), 0);
  EXPECT_FALSE(emu_->FileContent("b", "/docs/a.txt").has_value());
  EXPECT_EQ(emu_->FileContent("b", "/moved/a2.txt"), "alpha");

  // Renaming a directory carries its whole subtree, nested files included.
  EXPECT_EQ(code("/api/vrix_rename", {{"spath", "/docs"}, {"dpath", "/d2"}}), 0);
  EXPECT_EQ(emu_->FileContent("b", "/d2/sub/c.txt"), "gamma");
  EXPECT_FALSE(emu_->FileContent("b", "/docs/sub/c.txt").has_value());

  struct Row {
    const char* from;
    const char* to;
  } refused[] = {
      {"/nothing", "/x"},           // no source
      {"/d2", "/moved"},            // destination exists
      {"/d2", "/d2/sub/deeper"},    // into itself
      {"/", "/r"},                  // the root
  };
  for (const Row& r : refused) {
    SCOPED_TRACE(std::string(r.from) + " -> " + r.to);
    EXPECT_NE(code("/api/vrix_rename", {{"spath", r.from}, {"dpath", r.to}}), 0);
  }
  // The refusals above left the moved tree untouched.
  EXPECT_EQ(emu_->FileContent("b", "/d2/sub/c.txt"), "gamma");
}

// deleteObj names a file inside the directory "path"; empty, "path" is the file.
TEST_F(ApiTest, DeleteFileByNameInDirectoryOrByPath) {
  auto del = [&](const char* path, const char* obj) {
    return Api("/api/vrix_delete_file", {{"bucketId", "b"}, {"path", path}, {"deleteObj", obj}})
        ["code"].asInt();
  };
  EXPECT_EQ(del("/docs", "a.txt"), 0);
  EXPECT_FALSE(emu_->FileContent("b", "/docs/a.txt").has_value());
  EXPECT_NE(del("/docs", "a.txt"), 0);
  // A directory named through deleteObj is refused; delete_file removes files only.
  EXPECT_NE(del("/docs", "sub"), 0);  // a directory
  // With deleteObj empty, path itself names the file.
  EXPECT_EQ(del("/docs/sub/c.txt", ""), 0);
  EXPECT_FALSE(emu_->FileContent("b", "/docs/sub/c.txt").has_value());
}

// The msg check matters: rmdir of "/" is refused even in a known bucket, so the unknown bucket
// must be detected first to give this message.
TEST_F(ApiTest, UnknownBucketIsRefusedEverywhere) {
  for (const char* api : {"/api/vrix_list_file", "/api/vrix_mkdir", "/api/vrix_get_meta",
                          "/api/vrix_rmdir"}) {
    SCOPED_TRACE(api);
    Json::Value reply = Api(api, {{"bucketId", "nope"}, {"path", "/"}});
    EXPECT_NE(reply["code"].asInt(), 0);
    EXPECT_NE(reply["msg"].asString().find("bucket not found"), std::string::npos);
  }
}

}  // namespace
}  // namespace emutest

namespace emutest {
namespace {

// The window is on by default: a request signed with a time too far from the
// emulator's clock is refused, however good its signature.
class TimeWindowTest : public EmulatorTest {
 protected:
  // This SetUp replaces the fixture's, so the window stays at its default and only kAlice exists.
  // Unlike the base, Start's result is not asserted. TearDown is still the base one, which calls
  // Stop.
  void SetUp() override {
    emu_ = std::make_unique<vrixemu::Emulator>(vrixemu::Options());  // window 900 s
    emu_->AddAccount(kAlice.access_id, kAlice.secret_key, kAlice.secret_id);
    emu_->PutFile("b", "/a.txt", "alpha");
    emu_->Start();
  }
};

TEST_F(TimeWindowTest, RequestTimesOutsideTheWindowAreRefused) {
  // ±800 s lies inside the 900 s window and ±1000 s outside it; 1400000000 is far in the past. A
  // non-numeric or empty time gets the same code 10010 and message as an out-of-window time.
  const long long now = static_cast<long long>(std::time(nullptr));
  struct Row {
    std::string time;
    bool accepted;
  } rows[] = {
      {std::to_string(now), true},        {std::to_string(now - 800), true},
      {std::to_string(now + 800), true},  {std::to_string(now - 1000), false},
      {std::to_string(now + 1000), false}, {"1400000000", false},
      {"abc", false},                     {"", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("time=" + r.time);
    // Each target is signed with the row's own time, so its signature is valid and only the time
    // check can refuse it.
    const std::string target = emuclient::SignedTarget(
        "/api/vrix_list_file", {{"bucketId", "b"}, {"path", "/"}}, kAlice, r.time);
    Json::Value reply = Send("GET", target, "");
    if (r.accepted) {
      EXPECT_EQ(reply["code"].asInt(), 0) << reply.toStyledString();
    } else {
      EXPECT_EQ(reply["code"].asInt(), 10010);
      EXPECT_EQ(reply["msg"].asString(), "time outside the allowed window");
    }
  }
}

}  // namespace
}  // namespace emutest

// The bucket and directory operations: required fields and their local
// replies, API paths, and a bucket's life from creation to removal.
#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>

#include "vrixsdk/VRIX.h"
#include "client_test_util.h"
#include "emulator_env.h"

namespace clienttest {
namespace {

using vrixsdk::VRIX;
using vrixsdk::VRIXParams;
using Operation = bool (VRIX::*)(std::string&, VRIXParams&);

// The exact text a refused call must leave in its response, compared byte for byte below; the path
// reply is built the same way.
const std::string kNoBucket = LocalReply(-29494, "bucketId is null");
const std::string kNoPath = LocalReply(-29491, "path is null");

// Each test gets a fresh client for kPlain, made only after the base fixture's SetUp has run.
class OperationsTest : public EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    client_ = Client(kPlain);
  }
  // Runs one operation and returns its parsed reply; expects success.
  Json::Value Call(Operation op, VRIXParams param) {
    std::string response;
    // Calls the member through its pointer and puts the reply in the failure message, so a refused
    // step shows why. param is taken by value, so the common fields the client adds land in this
    // copy only.
    EXPECT_TRUE(((*client_).*op)(response, param)) << response;
    Json::Value value;
    // The parse result is ignored; the callers read the fields they need and fail on those.
    Json::Reader().parse(response, value);
    return value;
  }
  std::unique_ptr<VRIX> client_;
};

// One row per operation: a label for the trace, the member to call, and the API path its request
// must reach.
struct OperationCase {
  const char* name;
  Operation op;
  const char* api;
};

// ISEXIST shares GETMETA's path; IsExistIsTheAttributeQuery relies on the same pairing.
const OperationCase kOperations[] = {
    {"MKDIR", &VRIX::MKDIR, "/api/vrix_mkdir"},
    {"RMDIR", &VRIX::RMDIR, "/api/vrix_rmdir"},
    {"SETMETA", &VRIX::SETMETA, "/api/vrix_set_meta"},
    {"GETMETA", &VRIX::GETMETA, "/api/vrix_get_meta"},
    {"RENAME", &VRIX::RENAME, "/api/vrix_rename"},
    {"LISTFILE", &VRIX::LISTFILE, "/api/vrix_list_file"},
    {"RMFILE", &VRIX::RMFILE, "/api/vrix_delete_file"},
    {"CREATEBUCKET", &VRIX::CREATEBUCKET, "/api/vrix_create_bucket"},
    {"RMBUCKET", &VRIX::RMBUCKET, "/api/vrix_delete_bucket"},
    {"SETBUCKET", &VRIX::SETBUCKET, "/api/vrix_set_bucket"},
    {"GETBUCKET", &VRIX::GETBUCKET, "/api/vrix_get_bucket"},
    {"ISEXIST", &VRIX::ISEXIST, "/api/vrix_get_meta"},
    {"COMPLETEUPLOADMULTIPART", &VRIX::COMPLETEUPLOADMULTIPART,
     "/api/vrix_complete_multipart_upload"},
};

// Each case leaves out one required field. The order of checks shows in the replies: MKDIR with
// nothing reports bucketId, so bucketId is checked before path. RMFILE with deleteObj but no path
// reports path, so path comes before deleteObj. RENAME given "path" still reports spath, because
// "path" does not count for it. An empty bucketId passes and the path is reported next.
TEST_F(OperationsTest, MissingFieldsAreRefusedLocallyAndNothingIsSent) {
  struct Case {
    Operation op;
    VRIXParams param;
    std::string reply;
  } cases[] = {
      {&VRIX::MKDIR, {}, kNoBucket},
      {&VRIX::MKDIR, {{"bucketId", "b"}}, kNoPath},
      {&VRIX::MKDIR, {{"path", "/p"}}, kNoBucket},
      {&VRIX::RMDIR, {{"bucketId", "b"}}, kNoPath},
      {&VRIX::SETMETA, {{"bucketId", "b"}}, kNoPath},
      {&VRIX::GETMETA, {{"path", "/"}}, kNoBucket},
      {&VRIX::ISEXIST, {{"bucketId", "b"}}, kNoPath},
      {&VRIX::LISTFILE, {}, kNoBucket},
      {&VRIX::LISTFILE, {{"bucketId", ""}, {"marker", "m"}}, kNoPath},
      {&VRIX::RENAME, {{"spath", "/a"}, {"dpath", "/b"}}, kNoBucket},
      {&VRIX::RENAME, {{"bucketId", "b"}, {"path", "/a"}}, LocalReply(-29491, "spath is null")},
      {&VRIX::RENAME, {{"bucketId", "b"}, {"spath", "/a"}}, LocalReply(-29491, "dpath is null")},
      {&VRIX::RENAME, {{"bucketId", "b"}, {"dpath", "/a"}}, LocalReply(-29491, "spath is null")},
      {&VRIX::RMFILE, {{"bucketId", "b"}}, kNoPath},
      {&VRIX::RMFILE, {{"bucketId", "b"}, {"deleteObj", "1"}}, kNoPath},
      {&VRIX::RMFILE, {{"bucketId", "b"}, {"path", "/f"}}, LocalReply(-29489, "deleteObj is null")},
      {&VRIX::RMFILE, {{"path", "/f"}, {"deleteObj", "1"}}, kNoBucket},
      {&VRIX::CREATEBUCKET, {{"path", "/"}}, kNoBucket},
      {&VRIX::RMBUCKET, {}, kNoBucket},
      {&VRIX::SETBUCKET, {{"acl", "0"}}, kNoBucket},
      {&VRIX::GETBUCKET, {}, kNoBucket},
      {&VRIX::COMPLETEUPLOADMULTIPART, {{"path", "/f"}}, kNoBucket},
      {&VRIX::COMPLETEUPLOADMULTIPART, {{"bucketId", "b"}}, kNoPath},
      {&VRIX::GETDownLoadUrl, {{"path", "/f"}}, kNoBucket},
      {&VRIX::GETDownLoadUrl, {}, kNoBucket},
      {&VRIX::GETDownLoadUrl, {{"bucketId", "b"}}, kNoPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.param) + " -> " + c.reply);
    VRIXParams param = c.param;
    // A non-empty start proves the local reply replaces the response instead of being appended to
    // it.
    std::string response = "previous";
    EXPECT_FALSE(((*client_).*(c.op))(response, param));
    EXPECT_EQ(response, c.reply);
    // The map is untouched: the common fields are added only after every required field is
    // present.
    EXPECT_EQ(param, c.param);  // no common fields added
  }
  // No URL was ever built, so GetUrl is still empty for this client.
  EXPECT_EQ(client_->GetUrl(), "");
  EXPECT_TRUE(Emu().Requests().empty());
}

TEST_F(OperationsTest, EachOperationSendsOneGetToItsApiPath) {
  // Every operation goes out even when the service then refuses it; an
  // empty value passes the presence check.
  for (const OperationCase& c : kOperations) {
    SCOPED_TRACE(c.name);
    Emu().ClearLog();
    // path is present but empty, which passes the presence check. The bucket does not exist, so
    // the service may refuse the call; its result is not checked.
    VRIXParams param = {{"bucketId", "no-such-bucket"}, {"path", ""}, {"spath", "/a"},
                        {"dpath", "/b"}, {"deleteObj", "1"}};
    std::string response;
    ((*client_).*(c.op))(response, param);
    const auto requests = Emu().Requests();
    // Exactly one request per call: a service refusal is not sent again.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // An empty body: every field goes in the query string.
    EXPECT_EQ(requests[0].body, "");
    // Compares only the part of the target before '?'. If there is no '?', find gives npos and
    // substr keeps the whole target.
    EXPECT_EQ(requests[0].target.substr(0, requests[0].target.find('?')), c.api);
    // GetUrl reports the full URL that was sent: scheme, emulator host and target.
    EXPECT_EQ("http://" + EmuHost() + requests[0].target, client_->GetUrl());
    // Each key is counted 0 or 1 times in a map, so a sum of 3 means all three common fields were
    // added.
    EXPECT_EQ(param.count("time") + param.count("accessId") + param.count("sdk"), 3u);
  }
}

// LISTBUCKET takes no parameters, so its query holds only the common fields and the sign.
TEST_F(OperationsTest, ListBucketCarriesOnlyTheCommonFields) {
  for (const Account* account : {&kPlain, &kWithSecretId}) {
    SCOPED_TRACE(account->id);
    VRIX client(account->id, account->key, account->secret_id);
    client.SetHost(EmuHost());
    std::string response;
    EXPECT_TRUE(client.LISTBUCKET(response)) << response;
    std::vector<std::string> names;
    for (const auto& p : QueryPairs(client.GetUrl())) names.push_back(p.first);
    std::vector<std::string> expected = {"accessId", "sdk"};
    // secretId is expected only when the account's secret_id string is not empty; names sort by
    // name with sign last.
    if (*account->secret_id) expected.push_back("secretId");
    expected.push_back("time");
    expected.push_back("sign");
    EXPECT_EQ(names, expected);
    EXPECT_EQ(client.GetUrl().substr(0, client.GetUrl().find('?')),
              "http://" + EmuHost() + "/api/vrix_list_bucket");
    Json::Value reply;
    ASSERT_TRUE(Json::Reader().parse(response, reply));
    // The emulator's bucket list must name kOpenBucket somewhere in the serialized data.
    EXPECT_NE(Json::FastWriter().write(reply["data"]).find(kOpenBucket), std::string::npos)
        << response;
  }
}

TEST_F(OperationsTest, IsExistIsTheAttributeQuery) {
  Emu().PutFile(kOpenBucket, "/exists/here.txt", "x");
  // A fixed time keeps the signature the same for both calls, so the two URLs can be compared.
  VRIXParams param = {{"bucketId", kOpenBucket}, {"path", "/exists/here.txt"}, {"time", "1500000000"}};
  // A copy, because each call adds common fields to its own map; GETMETA starts from the same
  // input ISEXIST had.
  VRIXParams same = param;
  std::string response;
  EXPECT_TRUE(client_->ISEXIST(response, param)) << response;
  const std::string isexist_url = client_->GetUrl();
  EXPECT_TRUE(client_->GETMETA(response, same)) << response;
  EXPECT_EQ(client_->GetUrl(), isexist_url);

  VRIXParams missing = {{"bucketId", kOpenBucket}, {"path", "/exists/missing.txt"}};
  // For a missing file ISEXIST returns false, and the response keeps the service's non-zero code.
  EXPECT_FALSE(client_->ISEXIST(response, missing));
  Json::Value reply;
  ASSERT_TRUE(Json::Reader().parse(response, reply)) << response;
  EXPECT_NE(reply["code"].asInt(), 0);
}

TEST_F(OperationsTest, ABucketFromCreationToRemoval) {
  const std::string bucket = "life-cycle";
  // Every step goes through Call, which expects success; a failed step shows its reply there.
  Call(&VRIX::CREATEBUCKET, {{"bucketId", bucket}});
  Json::Value got = Call(&VRIX::GETBUCKET, {{"bucketId", bucket}});
  EXPECT_TRUE(got["data"].isObject()) << got;
  Call(&VRIX::SETBUCKET, {{"bucketId", bucket}, {"acl", "0"}});
  got = Call(&VRIX::GETBUCKET, {{"bucketId", bucket}});
  EXPECT_EQ(got["data"]["acl"].asInt(), 0) << got;

  Call(&VRIX::MKDIR, {{"bucketId", bucket}, {"path", "/docs"}});
  // The file is written straight into the emulator, not through the client.
  Emu().PutFile(bucket, "/docs/a.txt", "alpha");
  got = Call(&VRIX::LISTFILE, {{"bucketId", bucket}, {"path", "/docs"}});
  ASSERT_EQ(got["data"]["files"].size(), 1u) << got;
  EXPECT_EQ(got["data"]["files"][0]["name"].asString(), "a.txt");
  // a.txt is the only entry, listed with type 1.
  EXPECT_EQ(got["data"]["files"][0]["type"].asInt(), 1);

  // color is an extra field; GETMETA must return its value.
  Call(&VRIX::SETMETA, {{"bucketId", bucket}, {"path", "/docs/a.txt"}, {"color", "blue"}});
  got = Call(&VRIX::GETMETA, {{"bucketId", bucket}, {"path", "/docs/a.txt"}});
  EXPECT_NE(Json::FastWriter().write(got).find("blue"), std::string::npos) << got;

  Call(&VRIX::RENAME, {{"bucketId", bucket}, {"spath", "/docs/a.txt"}, {"dpath", "/docs/b.txt"}});
  EXPECT_EQ(Emu().FileContent(bucket, "/docs/b.txt"), std::optional<std::string>("alpha"));
  EXPECT_FALSE(Emu().FileContent(bucket, "/docs/a.txt").has_value());

  // RMFILE takes the directory in path and the entry name in deleteObj.
  Call(&VRIX::RMFILE, {{"bucketId", bucket}, {"path", "/docs"}, {"deleteObj", "b.txt"}});
  EXPECT_FALSE(Emu().FileContent(bucket, "/docs/b.txt").has_value());
  Call(&VRIX::RMDIR, {{"bucketId", bucket}, {"path", "/docs"}});
  got = Call(&VRIX::LISTFILE, {{"bucketId", bucket}, {"path", "/"}});
  // After RMDIR the root lists nothing.
  EXPECT_EQ(got["data"]["files"].size(), 0u) << got;

  Call(&VRIX::RMBUCKET, {{"bucketId", bucket}});
  VRIXParams gone = {{"bucketId", bucket}};
  std::string response;
  // Once the bucket is removed, GETBUCKET on it fails.
  EXPECT_FALSE(client_->GETBUCKET(response, gone));

  // Every request of the whole cycle, including the writes, went out as GET.
  for (const auto& r : Emu().Requests()) {
    SCOPED_TRACE(r.target);
    EXPECT_EQ(r.method, "GET");
  }
}

}  // namespace
}  // namespace clienttest

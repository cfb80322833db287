// Download URLs: the four forms, path normalisation, the bucket's "acl" in
// all its shapes, the signed text, and the emulator's download host
// accepting a signed URL and refusing a tampered one.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "vrixsdk/VRIX.h"
#include "client_test_util.h"
#include "emulator_env.h"
#include "vrix/vrix_signature.h"

namespace clienttest {
namespace {

using vrixsdk::VRIX;
using vrixsdk::VRIXParams;

// The disposition field, spelled exactly as the tests compare it. It appears both in the URL's
// query and in the signed text.
const char kDisposition[] = "res_content_disposition=attachement;";

// A URL path as download URLs carry it: RFC 3986 unreserved bytes and "/"
// as they are, every other byte as %XX.
std::string PathEncode(const std::string& raw) {
  std::string out;
  for (unsigned char c : raw) {
    // Iterating as unsigned char keeps bytes above 0x7F valid for std::isalnum and prints them as
    // two hex digits. For example, "odd bucket/with%slash" becomes "odd%20bucket/with%25slash".
    if (std::isalnum(c) || std::strchr("-._~/", c) != nullptr) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

class DownloadTest : public EmulatorTest {
 protected:
  static std::string Base() { return "http://" + EmuHost() + "/"; }
  // The bucket query of the next request answers with `body` (status 200).
  static void ScriptBucketReply(const std::string& body) {
    vrixemu::Fault f;
    // Setting api limits the fault to the bucket query; the 503 fault further down leaves api
    // unset.
    f.api = "/api/vrix_get_bucket";
    f.kind = vrixemu::FaultKind::kStatus;
    f.status = 200;
    f.body = body;
    Emu().AddFault(f);
  }
  // The URL a bucket of the given acl must give, built independently; the
  // time is taken from the URL and checked to be now.
  static std::string Expected(const Account& a, const std::string& bucket,
                              const std::string& normalised_path, bool signed_form,
                              const std::string& url) {
    // The time is read back from the URL rather than predicted, and it must lie within 5 seconds
    // of the clock here.
    const std::string time = QueryValue(url, "time");
    const long long now = static_cast<long long>(std::time(nullptr));
    EXPECT_LE(std::llabs(std::atoll(time.c_str()) - now), 5) << url;
    // The secretId field appears, in both the URL and the signed text, only when the account has a
    // non-empty secret id.
    std::string secret = *a.secret_id ? std::string("secretId=") + a.secret_id + "&" : "";
    // The URL path is the account id, then the bucket and the normalised path encoded together.
    // The query is the disposition, the optional secretId and the time.
    std::string expected = Base() + a.id + "/" + PathEncode(bucket + normalised_path) + "?" +
                           kDisposition +
                           "&" + secret + "time=" + time;
    if (signed_form) {
      // The signed text uses the bucket and path unencoded, with accessId and bucketId first, and
      // the oracle signs it with the account key.
      const std::string text = std::string("accessId=") + a.id + "&bucketId=" + bucket +
                               "&path=" + normalised_path + "&" + kDisposition + "&" + secret +
                               "time=" + time;
      expected += "&sign=" + OracleSign(text, a.key);
    }
    return expected;
  }
};

TEST_F(DownloadTest, TheFourForms) {
  struct Case {
    const Account* account;
    const char* bucket;
    bool signed_form;
  } cases[] = {
      {&kPlain, kOpenBucket, false},
      {&kWithSecretId, kOpenBucket, false},
      {&kPlain, kSignedBucket, true},
      {&kWithSecretId, kSignedBucket, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.account->id) + " " + c.bucket);
    auto client = Client(*c.account);
    VRIXParams param = {{"bucketId", c.bucket}, {"path", "docs//a.txt"}};
    std::string response;
    ASSERT_TRUE(client->GETDownLoadUrl(response, param)) << response;
    EXPECT_EQ(response, Expected(*c.account, c.bucket, "/docs/a.txt", c.signed_form, response));
    EXPECT_EQ(response.find('\n'), std::string::npos);
    // Only kWithSecretId has "sid-77", so the field with its separators on both sides appears
    // exactly for that account.
    EXPECT_EQ(response.find("&secretId=sid-77&") != std::string::npos, *c.account->secret_id != 0);
    if (c.signed_form) {
      // HMAC-SHA1 gives 20 bytes, which Base64 writes as 28 characters ending in one '='.
      // Percent-encoded, that '=' becomes the %3D at the very end of the URL.
      EXPECT_EQ(response.substr(response.size() - 3), "%3D");
    }
    // The bucket query added the common fields to the caller's map.
    EXPECT_EQ(param.count("time") + param.count("accessId") + param.count("sdk"), 3u);
    EXPECT_EQ(param.count("secretId"), *c.account->secret_id ? 1u : 0u);
    // GetUrl reports the bucket query, the last request the client sent, not the download URL it
    // returned.
    EXPECT_EQ(client->GetUrl().substr(0, client->GetUrl().find('?')),
              "http://" + EmuHost() + "/api/vrix_get_bucket");
  }
}

TEST_F(DownloadTest, PathsAreNormalised) {
  struct Case {
    std::string path;
    std::string normal;
  } cases[] = {
      {"a.txt", "/a.txt"},         {"//a.txt", "/a.txt"},   {"docs//a.txt", "/docs/a.txt"},
      {"/dir///sub/", "/dir/sub"}, {"", ""},                {"/", ""},
      {"///", ""},                 {"a b/c d.txt", "/a b/c d.txt"},
      {"x/", "/x"},                {"/a//b///c////", "/a/b/c"},
  };
  // The normalisation the cases expect: a leading slash is added, runs of slashes collapse to one,
  // a trailing slash is dropped, and a path of nothing or only slashes becomes empty.
  for (const Account* account : {&kPlain, &kWithSecretId}) {
    for (const char* bucket : {kOpenBucket, kSignedBucket}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(account->id) + " " + bucket + " '" + c.path + "'");
        auto client = Client(*account);
        VRIXParams param = {{"bucketId", bucket}, {"path", c.path}};
        std::string response;
        ASSERT_TRUE(client->GETDownLoadUrl(response, param)) << response;
        EXPECT_EQ(response, Expected(*account, bucket, c.normal,
                                     bucket == std::string(kSignedBucket), response));
        // An rfind at position 0 tests for a prefix. The bucket names here need no encoding, so
        // the bucket is joined as it is.
        EXPECT_EQ(response.rfind(Base() + account->id + "/" + bucket + PathEncode(c.normal) + "?", 0),
                  0u);
      }
    }
  }
}

// The bucket name is signed as it is and travels encoded in the URL's path.
TEST_F(DownloadTest, BucketNameIsSignedUnchangedAndEncodedInThePath) {
  auto client = Client(kPlain);
  // A space, a slash and a percent sign. The slash stays raw in the URL path, so this bucket spans
  // two path segments there.
  const std::string bucket = "odd bucket/with%slash";
  for (const char* acl : {"1", "0"}) {
    SCOPED_TRACE(acl);
    // The scripted acl overrides what the emulator knows of the bucket, so one name serves for
    // both forms: "0" gives the signed form and "1" the plain one.
    ScriptBucketReply(std::string("{\"code\":0,\"data\":{\"acl\":") + acl + "}}");
    VRIXParams param = {{"bucketId", bucket}, {"path", "f"}};
    std::string response;
    ASSERT_TRUE(client->GETDownLoadUrl(response, param)) << response;
    EXPECT_EQ(response, Expected(kPlain, bucket, "/f", *acl == '0', response));
  }
}

TEST_F(DownloadTest, AclDecidesTheForm) {
  // What a refused bucket reply leaves in `response`: a local reply, not the service's body.
  const std::string kMalformed = LocalReply(-28997, "malformed bucket reply");
  enum Form { kPlainForm, kSignedForm, kRefused };
  // The cases set the rule. A JSON number or boolean that fits a 32-bit int is taken by its
  // integer part: zero gives the signed form and anything else the plain one. A null acl, a
  // missing acl, empty or null data, or a null document also give the signed form. A string, array
  // or object, or a number beyond the int32 range, is refused.
  struct Case {
    std::string reply;
    Form form;
  } cases[] = {
      {"{\"code\":0,\"data\":{\"acl\":1}}", kPlainForm},
      {"{\"code\":0,\"data\":{\"acl\":2}}", kPlainForm},
      {"{\"code\":0,\"data\":{\"acl\":-1}}", kPlainForm},
      {"{\"code\":0,\"data\":{\"acl\":true}}", kPlainForm},
      {"{\"code\":0,\"data\":{\"acl\":1.5}}", kPlainForm},
      {"{\"code\":0,\"data\":{\"acl\":2147483647}}", kPlainForm},
      {"{\"code\":0,\"data\":{\"acl\":-2147483648}}", kPlainForm},
      {"{\"code\":0,\"data\":{\"acl\":0}}", kSignedForm},
      {"{\"code\":0,\"data\":{\"acl\":false}}", kSignedForm},
      {"{\"code\":0,\"data\":{\"acl\":null}}", kSignedForm},
      {"{\"code\":0,\"data\":{\"acl\":0.5}}", kSignedForm},
      {"{\"code\":0,\"data\":{\"acl\":-0.9}}", kSignedForm},
      {"{\"code\":0,\"data\":{}}", kSignedForm},
      {"{\"code\":0,\"data\":null}", kSignedForm},
      {"{\"code\":0}", kSignedForm},
      {"{}", kSignedForm},
      {"null", kSignedForm},
      {"{\"code\":0,\"data\":\"acl\"}", kRefused},
      {"{\"code\":0,\"data\":[1]}", kRefused},
      {"{\"code\":0,\"data\":5}", kRefused},
      {"{\"code\":0,\"data\":{\"acl\":\"1\"}}", kRefused},
      {"{\"code\":0,\"data\":{\"acl\":[1]}}", kRefused},
      {"{\"code\":0,\"data\":{\"acl\":{}}}", kRefused},
      {"{\"code\":0,\"data\":{\"acl\":2147483648}}", kRefused},
      {"{\"code\":0,\"data\":{\"acl\":-2147483649}}", kRefused},
      {"{\"code\":0,\"data\":{\"acl\":1e20}}", kRefused},
      {"{\"code\":0,\"data\":{\"acl\":18446744073709551615}}", kRefused},
  };
  auto client = Client(kWithSecretId);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    ScriptBucketReply(c.reply);
    VRIXParams param = {{"bucketId", kOpenBucket}, {"path", "/x.txt"}};
    std::string response;
    const bool ok = client->GETDownLoadUrl(response, param);
    if (c.form == kRefused) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(response, kMalformed);
    } else {
      ASSERT_TRUE(ok) << response;
      EXPECT_EQ(response, Expected(kWithSecretId, kOpenBucket, "/x.txt", c.form == kSignedForm,
                                   response));
    }
  }
}

TEST_F(DownloadTest, FailedBucketQueryLeavesItsReply) {
  auto client = Client(kPlain);
  VRIXParams param = {{"bucketId", "no-such-bucket"}, {"path", "/a"}};
  std::string response;
  // For an unknown bucket, the emulator's own error reply comes back unchanged and no URL is
  // produced.
  EXPECT_FALSE(client->GETDownLoadUrl(response, param));
  EXPECT_NE(response.find("\"code\""), std::string::npos) << response;
  EXPECT_EQ(response.find("message"), std::string::npos) << response;  // the service's reply
  EXPECT_EQ(response.find("http://"), std::string::npos) << response;

  // A service error code passes through verbatim, whatever fields the reply carries.
  ScriptBucketReply("{\"code\":-5,\"msg\":\"refused\"}");
  param = {{"bucketId", kOpenBucket}, {"path", "/a"}};
  EXPECT_FALSE(client->GETDownLoadUrl(response, param));
  EXPECT_EQ(response, "{\"code\":-5,\"msg\":\"refused\"}");

  vrixemu::Fault fault;
  fault.kind = vrixemu::FaultKind::kStatus;
  fault.status = 503;
  // The fault hits the next request, here the bucket query, and the 503 becomes the local "http
  // server error" reply.
  Emu().AddFault(fault);
  EXPECT_FALSE(client->GETDownLoadUrl(response, param));
  EXPECT_EQ(response, LocalReply(-28997, "http server error"));

  // A 200 whose body is not JSON gives the local "json decode error" reply.
  ScriptBucketReply("<html>");
  EXPECT_FALSE(client->GETDownLoadUrl(response, param));
  EXPECT_EQ(response, LocalReply(-28997, "json decode error"));
}

TEST_F(DownloadTest, UrlTimeIsNowEvenWhenTheMapCarriesAnOldOne) {
  auto client = Client(kPlain);
  VRIXParams param = {{"bucketId", kSignedBucket}, {"path", "/t.txt"}, {"time", "1400000000"}};
  std::string response;
  ASSERT_TRUE(client->GETDownLoadUrl(response, param)) << response;
  // The caller's time reaches the bucket query unchanged, while the download URL takes the current
  // time.
  EXPECT_EQ(QueryValue(client->GetUrl(), "time"), "1400000000");  // the bucket query's
  EXPECT_EQ(response, Expected(kPlain, kSignedBucket, "/t.txt", true, response));
  EXPECT_NE(QueryValue(response, "time"), "1400000000");
}

TEST(DownloadSignTextTest, WorkedExampleEncodesTo124Bytes) {
  std::string text =
      "accessId=10001&bucketId=photos&path=/docs/a.txt&res_content_disposition=attachement;"
      "&time=1400000000";
  // The text is 100 bytes, with 12 bytes to escape: five '=', four '&', two '/' and one ';'. Each
  // grows from 1 byte to 3, so 100 + 12 × 2 = 124.
  const std::string encoded =
      "accessId%3D10001%26bucketId%3Dphotos%26path%3D%2Fdocs%2Fa.txt%26res_content_disposition"
      "%3Dattachement%3B%26time%3D1400000000";
  ASSERT_EQ(encoded.size(), 124u);
  EXPECT_EQ(PercentEncode(text), encoded);
  const std::string expected_sign = OracleSign(text, kPlain.key);
  // The signing call the download URL uses leaves the encoded text behind.
  EXPECT_EQ(vrixsdk::Signature::MakeParamSignature(text, kPlain.key), expected_sign);
  EXPECT_EQ(text, encoded);
}

TEST_F(DownloadTest, DownloadHostAcceptsSignedUrlsAndRefusesTamperedOnes) {
  // The content is 4096 random bytes with NULs included, so a body cut at a NUL or read as text
  // would not compare equal.
  const std::string content = RandomBytes(4096, 3);
  Emu().PutFile(kSignedBucket, "/docs/secret.bin", content);
  Emu().PutFile(kOpenBucket, "/docs/open.bin", content);
  for (const Account* account : {&kPlain, &kWithSecretId}) {
    SCOPED_TRACE(account->id);
    auto client = Client(*account);
    std::string url;
    VRIXParams param = {{"bucketId", kSignedBucket}, {"path", "docs//secret.bin"}};
    ASSERT_TRUE(client->GETDownLoadUrl(url, param)) << url;
    Fetched fetched = FetchUrl(url);
    EXPECT_EQ(fetched.status, 200) << url;
    EXPECT_TRUE(fetched.body == content);

    const size_t sign = url.find("&sign=");
    ASSERT_NE(sign, std::string::npos);
    std::string wrong_sign = url;
    // "&sign=" is 6 bytes, so sign + 7 is the signature's second character. Flipping it between A
    // and B always changes it.
    wrong_sign[sign + 7] = wrong_sign[sign + 7] == 'A' ? 'B' : 'A';
    std::string wrong_time = url;
    // The first digit of the time, flipped between 1 and 2.
    const size_t time = url.find("time=") + 5;
    wrong_time[time] = wrong_time[time] == '1' ? '2' : '1';
    std::string wrong_path = url;
    wrong_path.replace(wrong_path.find("secret.bin"), 10, "secret.bim");
    // The sign field is last in the URL, so cutting at "&sign=" removes it and nothing else.
    const std::string no_sign = url.substr(0, sign);
    for (const std::string& bad : {wrong_sign, wrong_time, wrong_path, no_sign}) {
      SCOPED_TRACE(bad);
      EXPECT_NE(FetchUrl(bad).status, 200);
    }

    VRIXParams open = {{"bucketId", kOpenBucket}, {"path", "/docs/open.bin"}};
    ASSERT_TRUE(client->GETDownLoadUrl(url, open)) << url;
    EXPECT_EQ(url.find("sign="), std::string::npos);
    fetched = FetchUrl(url);
    EXPECT_EQ(fetched.status, 200) << url;
    EXPECT_TRUE(fetched.body == content);
  }
}

}  // namespace
}  // namespace clienttest

// The download host: plain URLs for open buckets, signed URLs (and 403 for
// any alteration) for buckets whose acl is 0.
#include <gtest/gtest.h>

#include "emu_fixture.h"

namespace emutest {
namespace {

using emuclient::DownloadTarget;

// The closed content holds a NUL, so a body cut at it would not compare equal. The closed bucket
// is set to acl 0 after its files are stored. One name has non-ASCII bytes and a blank. Fetch uses
// emuclient::Get, not Send, since these replies are raw bytes and may be 403 or 404.
class DownloadTest : public EmulatorTest {
 protected:
  void Seed() override {
    emu_->PutFile("open", "/docs/a.txt", "open bytes");
    emu_->PutFile("closed", "/docs/a.txt", std::string("secret\0bytes", 12));
    emu_->PutFile("closed", "/docs/b.txt", "other");
    emu_->PutFile("closed", "/\xE9t\xE9 x", "raw name");
    emu_->SetBucketAcl("closed", 0);
  }
  emuclient::HttpResult Fetch(const std::string& target) { return emuclient::Get(Url(target)); }
};

// This version also fails the test when from is missing, so a row can never end up silently
// fetching the good URL.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  std::size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST_F(DownloadTest, OpenBucketServesWithoutSignature) {
  emuclient::HttpResult r = Fetch(DownloadTarget(kAlice, "open", "/docs/a.txt", false));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "open bytes");
  EXPECT_EQ(Fetch(DownloadTarget(kAlice, "open", "/docs/none", false)).status, 404);
  // A directory, like a missing file or bucket, answers 404.
  EXPECT_EQ(Fetch(DownloadTarget(kAlice, "open", "/docs", false)).status, 404);
  EXPECT_EQ(Fetch(DownloadTarget(kAlice, "nobucket", "/a", false)).status, 404);
}

TEST_F(DownloadTest, SignedUrlIsServedAndEveryAlterationRefused) {
  const std::string good = DownloadTarget(kAlice, "closed", "/docs/a.txt", true);
  emuclient::HttpResult r = Fetch(good);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, std::string("secret\0bytes", 12));

  // sign is everything after "&sign="; "sign altered" changes its fourth character. The accessId
  // appears as the path segment "/10001/", which "other account" rewrites.
  const std::string sign = good.substr(good.find("&sign=") + 6);
  struct Row {
    const char* name;
    std::string target;
  } rows[] = {
      {"path altered", Replace(good, "/docs/a.txt", "/docs/b.txt")},
      {"time altered", Replace(good, "time=1400000000", "time=1400000009")},
      {"sign altered", Replace(good, sign.substr(0, 4), sign.substr(0, 3) + (sign[3] == 'A' ? "B" : "A"))},
      {"no sign", good.substr(0, good.find("&sign="))},
      {"other account", Replace(good, "/10001/", "/20002/")},
      {"unsigned form", DownloadTarget(kAlice, "closed", "/docs/a.txt", false)},
      {"wrong key", DownloadTarget(emuclient::Account{"10001", "nope", ""}, "closed",
                                   "/docs/a.txt", true)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    emuclient::HttpResult refused = Fetch(row.target);
    EXPECT_EQ(refused.status, 403);
    // A refusal must not carry the stored bytes in its body.
    EXPECT_EQ(refused.body.find(std::string("secret\0bytes", 12)), std::string::npos);
  }
}

TEST_F(DownloadTest, SecretIdTakesPartInTheSignature) {
  const std::string good = DownloadTarget(kBob, "closed", "/docs/b.txt", true);
  EXPECT_EQ(Fetch(good).status, 200);
  // kBob's secretId is part of the URL; dropping or changing it breaks the signature.
  EXPECT_EQ(Fetch(Replace(good, "secretId=bob-secret-id&", "")).status, 403);
  EXPECT_EQ(Fetch(Replace(good, "secretId=bob-secret-id", "secretId=bob-other")).status, 403);
}

TEST_F(DownloadTest, RawBytesAndPercentEncodedNames) {
  // The SDK puts names raw into the path; a client that cannot send a blank
  // raw may percent-encode it.
  const std::string raw = DownloadTarget(kAlice, "closed", "/\xE9t\xE9 x", true);
  // Only the name before '?' is encoded; the signature was made over the raw name, so the server
  // must decode the path before checking it.
  const std::string encoded = Replace(raw, "/\xE9t\xE9 x?", "/%E9t%E9%20x?");
  emuclient::HttpResult r = Fetch(encoded);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "raw name");
}

}  // namespace
}  // namespace emutest

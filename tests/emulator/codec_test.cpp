// The emulator's own encodings and signature primitive, checked against
// standard vectors, hand-derived texts and the test client's one-shot HMAC.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "emu_client.h"
#include "emu_codec.h"
#include "emu_hmac.h"
#include "emu_signature.h"

namespace vrixemu::detail {
namespace {

// Letters, digits, '-', '_' and '.' stay as they are. Every other byte, tilde and bytes from 0x80
// included, becomes "%" plus two upper-case hex digits.
TEST(PercentCoding, EncodesEverythingButUnreservedAscii) {
  struct Row {
    std::string in, out;
  } rows[] = {
      {"a-b_c.d", "a-b_c.d"},
      {"AZaz09", "AZaz09"},
      {" ~/\xE9", "%20%7E%2F%E9"},
      {"+=&%;", "%2B%3D%26%25%3B"},
      {std::string("\0\x7F\xFF", 3), "%00%7F%FF"},
      {"", ""},
  };
  for (const Row& r : rows) {
    // The trace shows the expected output because several inputs are unprintable bytes.
    SCOPED_TRACE(r.out);
    EXPECT_EQ(PercentEncode(r.in), r.out);
  }
}

// In "%%41" the first '%' is followed by "%4", which is not two hex digits, so it is copied as is.
// Then "%41" decodes to 'A'. "+" stays a plus sign.
TEST(PercentCoding, DecodesEscapesAndLeavesTheRest) {
  struct Row {
    std::string in, out;
  } rows[] = {
      {"%2F", "/"},        {"%2f", "/"},       {"a%20b", "a b"}, {"+", "+"},
      {"%", "%"},          {"%4", "%4"},       {"%zz", "%zz"},   {"%%41", "%A"},
      {"%00", std::string(1, '\0')},           {"x%E9", "x\xE9"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(PercentDecode(r.in), r.out);
  }
}

// One string of all 256 byte values exercises every escaped and kept byte in a single round trip.
TEST(PercentCoding, EveryByteSurvivesARoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(PercentDecode(PercentEncode(all)), all);
}

TEST(Query, SplitsOnAmpersandAndTheFirstEquals) {
  // "c" without '=' gives an empty value, and "=d" an empty name. The empty segment between "&&"
  // is dropped, and "e=x=y" splits at the first '='. "%26" is decoded only after splitting, so it
  // does not split "p", and ';' stays in the value.
  std::vector<QueryField> f = ParseQuery("a=1&b=&c&=d&&e=x=y&p=%2Fa%26b&r=attachement;");
  std::vector<std::pair<std::string, std::string>> got;
  for (const QueryField& q : f) got.emplace_back(q.name, q.value);
  std::vector<std::pair<std::string, std::string>> want = {
      {"a", "1"}, {"b", ""}, {"c", ""}, {"", "d"}, {"e", "x=y"}, {"p", "/a&b"},
      {"r", "attachement;"}};
  EXPECT_EQ(got, want);
  EXPECT_TRUE(ParseQuery("").empty());
}

// Runs of slashes collapse, a leading slash is added and a trailing one removed; empty input gives
// "/". Blanks and non-ASCII bytes stay raw.
TEST(Paths, AreNormalised) {
  struct Row {
    std::string in, out;
  } rows[] = {
      {"", "/"},          {"/", "/"},         {"///", "/"},     {"a", "/a"},
      {"/a/b/", "/a/b"},  {"//a//b", "/a/b"}, {"a//b///", "/a/b"},
      {"/a b/\xE9", "/a b/\xE9"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(NormalizePath(r.in), r.out);
  }
  std::vector<std::string_view> parts = PathComponents("/a/bc/d");
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[1], "bc");
  // PathComponents yields only non-empty segments, so the root has none.
  EXPECT_TRUE(PathComponents("/").empty());
}

// RFC 2202 test cases 1, 2, 3 and 6; the digests there in hex, here in Base64.
TEST(Hmac, MatchesRfc2202Vectors) {
  struct Row {
    std::string key, data, hex, base64;
  } rows[] = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00",
       "thcxhlUFcmTii8C2+zeMjvFGvgA="},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79",
       "7/zfauXrL6LSdBbV8YTfnCWafHk="},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "125d7342b9ac11cd91a39af48aa17b4f63f175d3", "El1zQrmsEc2Ro5r0iqF7T2PxddM="},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112", "qkrl4VJy0A6VcFY3zoo7Ve1AIRI="},
  };
  for (const Row& r : rows) {
    // The trace names the vector by its hex digest so a failure points at the RFC case.
    SCOPED_TRACE(r.hex);
    EXPECT_EQ(HmacSha1Base64(r.key, r.data), r.base64);
  }
  // An empty key is a valid key.
  EXPECT_EQ(HmacSha1Base64("", ""), "+9sdGxiqbAgyS31ktx+3Y3BpDh0=");
}

// A linear congruential step per byte. The cast keeps bits 16 to 23 of the state, so output is
// fixed for a given seed and length.
std::string Bytes(std::size_t n, unsigned seed) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    out += static_cast<char>(seed >> 16);
  }
  return out;
}

// A key set up once and used for many texts gives what a one-shot HMAC gives,
// on both sides of the 64-byte block (longer keys are hashed first), and no
// text leaves state behind for the next.
TEST(Hmac, KeyContextMatchesOneShotHmac) {
  const std::string texts[] = {"", "a", Bytes(64, 7), Bytes(1000, 8),
                               "/api/vrix_list_file&accessId=10001&bucketId=b"};
  // Key lengths 63, 64 and 65 straddle the block size, 0 is the empty key, and 200 is hashed
  // first. Texts include the empty one and one of exactly 64 bytes.
  for (std::size_t key_len : {0, 1, 20, 63, 64, 65, 200}) {
    const std::string key = Bytes(key_len, static_cast<unsigned>(key_len));
    const HmacSha1Key keyed(key);
    // The second round reuses keyed; any state left by the first pass would change these digests.
    for (int round = 0; round < 2; ++round) {
      for (const std::string& text : texts) {
        SCOPED_TRACE("key " + std::to_string(key_len) + " text " + std::to_string(text.size()));
        // The reference comes from the test client's separate implementation, so both emulator
        // paths are checked against it.
        const std::string expected = emuclient::HmacSha1Base64(key, text);
        EXPECT_EQ(keyed.Base64(text), expected);
        EXPECT_EQ(HmacSha1Base64(key, text), expected);
      }
    }
  }
}

// Connection threads sign with one account's key at the same time.
TEST(Hmac, KeyContextIsSharedByThreads) {
  const HmacSha1Key keyed("shared key");
  std::vector<std::string> texts, expected;
  for (int i = 0; i < 64; ++i) {
    texts.push_back(Bytes(static_cast<std::size_t>(i * 7), static_cast<unsigned>(i)));
    expected.push_back(emuclient::HmacSha1Base64("shared key", texts.back()));
  }
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    // Each thread starts at offset t, so the threads hash different texts at the same moment. Each
    // counts into its own slot, and the slots are read only after join.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
          if (keyed.Base64(texts[(i + t) % texts.size()]) != expected[(i + t) % texts.size()]) {
            ++mismatches[t];
          }
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// An account signs with its own key; replacing it changes what Find hands
// out, while the old account keeps signing with the old key.
TEST(Hmac, AccountsSignWithTheKeyTheyWereAddedWith) {
  Accounts accounts;
  accounts.Add("1", Account{"first", ""});
  // before is still used after the second Add, so re-adding "1" must leave the object it refers to
  // intact. SignText percent-encodes first: "a b" is signed as "a%20b".
  const auto before = accounts.Find("1");
  accounts.Add("1", Account{"second", "sid"});
  const auto after = accounts.Find("1");
  ASSERT_TRUE(before && after);
  EXPECT_EQ(accounts.Find("2"), nullptr);
  EXPECT_EQ(SignText(*before, "a b"), HmacSha1Base64("first", "a%20b"));
  EXPECT_EQ(SignText(*after, "a b"), HmacSha1Base64("second", "a%20b"));
  EXPECT_EQ(after->secret_id, "sid");
}

TEST(SignedText, ApiTextIsPathThenSortedRawFieldsWithoutSign) {
  std::map<std::string, std::string> fields = {
      {"time", "1400000000"}, {"bucketId", "photos"}, {"accessId", "10001"}, {"sign", "x"}};
  // Every field but sign follows the path as "&name=value", in the map's byte order, with values
  // raw.
  std::string text = ApiSignedText("/api/vrix_get_bucket", fields);
  EXPECT_EQ(text, "/api/vrix_get_bucket&accessId=10001&bucketId=photos&time=1400000000");
  std::string encoded = PercentEncode(text);
  EXPECT_EQ(encoded,
            "%2Fapi%2Fvrix_get_bucket%26accessId%3D10001%26bucketId%3Dphotos%26time%3D1400000000");
  EXPECT_EQ(encoded.size(), 83u);
  // Upper-case names sort before lower-case ones, a prefix before longer names.
  EXPECT_EQ(ApiSignedText("/p", {{"bucketId", "2"}, {"bucket", "1"}, {"Z", "0"}}),
            "/p&Z=0&bucket=1&bucketId=2");
}

TEST(SignedText, DownloadTextHasFixedFieldOrder) {
  // The order is fixed: accessId, bucketId, path, res_content_disposition, secretId, time. A null
  // secret id leaves the secretId field out entirely instead of sending it empty.
  std::string text = DownloadSignedText("10001", "photos", "/docs/a.txt", "attachement;",
                                        nullptr, "1400000000");
  EXPECT_EQ(PercentEncode(text),
            "accessId%3D10001%26bucketId%3Dphotos%26path%3D%2Fdocs%2Fa.txt%26res_content_"
            "disposition%3Dattachement%3B%26time%3D1400000000");
  EXPECT_EQ(PercentEncode(text).size(), 124u);
  const std::string sid = "S";
  EXPECT_EQ(DownloadSignedText("1", "b", "/p", "attachement;", &sid, "9"),
            "accessId=1&bucketId=b&path=/p&res_content_disposition=attachement;&secretId=S&time=9");
}

}  // namespace
}  // namespace vrixemu::detail

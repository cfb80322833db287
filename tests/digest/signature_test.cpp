// Request signatures, checked against a signature computed here from OpenSSL's
// HMAC and Base64 and the percent-encoding rule.
#include "vrix/vrix_signature.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "oracle.h"

using namespace digest_test;
using vrixsdk::Signature;
using vrixsdk::VRIXParamItem;

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Letters, digits, "-", "_" and "." stay; every other byte is "%XX".
std::string PercentEncode(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      char esc[4];
      // "%%%02X" writes a literal '%' and two uppercase digits, so '/' becomes "%2F". Iterating
      // over unsigned char keeps bytes above 0x7F to two digits.
      std::snprintf(esc, sizeof esc, "%%%02X", c);
      out += esc;
    }
  }
  return out;
}

// The text is percent-encoded before HMAC-SHA1, and the Base64 of the MAC is percent-encoded
// again, so '+', '/' and '=' arrive as %2B, %2F and %3D.
std::string ExpectedSignature(const std::string& key, const std::string& text) {
  const Bytes mac = OpenSslHmacSha1(ToBytes(key), ToBytes(PercentEncode(text)));
  return PercentEncode(OpenSslBase64(mac));
}

std::list<VRIXParamItem> ToList(const Fields& fields) {
  std::list<VRIXParamItem> items;
  for (const auto& f : fields) items.push_back(VRIXParamItem{f.first, f.second});
  return items;
}

Fields FromList(const std::list<VRIXParamItem>& items) {
  Fields fields;
  for (const auto& i : items) fields.emplace_back(i.sName, i.sValue);
  return fields;
}

}  // namespace

TEST(Signature, BucketQueryExample) {
  const std::string key = "a secret key";
  std::list<VRIXParamItem> items =
      ToList({{"time", "1400000000"}, {"bucketId", "photos"}, {"accessId", "10001"}});
  // MakeSignature sorts the caller's list in place, as the check on `items` below shows.
  const std::string sign = Signature::MakeSignature(items, "/api/vrix_get_bucket", key);

  EXPECT_EQ(FromList(items),
            (Fields{{"accessId", "10001"}, {"bucketId", "photos"}, {"time", "1400000000"}}));

  std::string text = "/api/vrix_get_bucket&accessId=10001&bucketId=photos&time=1400000000";
  const std::string expected = ExpectedSignature(key, text);
  // MakeParamSignature replaces its text argument with the percent-encoded form.
  EXPECT_EQ(Signature::MakeParamSignature(text, key), expected);
  EXPECT_EQ(text,
            "%2Fapi%2Fvrix_get_bucket%26accessId%3D10001%26bucketId%3Dphotos%26time%3D1400000000");
  // 67 characters, of which 2 slashes, 3 '&' and 3 '=' are escaped, each adding 2: 67+16 = 83.
  EXPECT_EQ(text.size(), 83u);
  EXPECT_EQ(sign, expected);
}

TEST(Signature, ParaListCompIsTrueUnlessLeftIsGreater) {
  const struct {
    std::string l, r;
    bool result;
  } cases[] = {
      {"a", "b", true},          {"b", "a", false},
      {"a", "a", true},          {"", "", true},
      {"Zeta", "alpha", true},   {"alpha", "Zeta", false},
      {"bucket", "bucketId", true}, {"bucketId", "bucket", false},
      {"\x80", "z", false},      {"z", "\x80", true},  // bytes compare unsigned
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.l + " vs " + c.r);
    EXPECT_EQ(Signature::para_list_comp(VRIXParamItem{c.l, "1"}, VRIXParamItem{c.r, "2"}),
              c.result);
  }
}

// The expected orders put equal names in the reverse of their given order, as the case with
// differing values also shows.
TEST(Signature, OrderOfSignedFields) {
  const struct {
    const char* name;
    Fields given;
    Fields sorted;
  } cases[] = {
      {"upper case before lower case",
       {{"zeta", "1"}, {"alpha", "2"}, {"Zeta", "3"}, {"Alpha", "4"}},
       {{"Alpha", "4"}, {"Zeta", "3"}, {"alpha", "2"}, {"zeta", "1"}}},
      {"a prefix first",
       {{"bucketId", "1"}, {"bucket", "2"}, {"b", "3"}},
       {{"b", "3"}, {"bucket", "2"}, {"bucketId", "1"}}},
      {"equal names reversed",
       {{"a", "1"}, {"k", "x"}, {"a", "2"}, {"a", "3"}, {"k", "y"}},
       {{"a", "3"}, {"a", "2"}, {"a", "1"}, {"k", "y"}, {"k", "x"}}},
      {"bytes above 0x7F last",
       {{"\xC3\xA9t\xC3\xA9", "1"}, {"zz", "2"}, {"", "3"}},
       {{"", "3"}, {"zz", "2"}, {"\xC3\xA9t\xC3\xA9", "1"}}},
      {"values take no part",
       {{"x", "b"}, {"x", "a"}},
       {{"x", "a"}, {"x", "b"}}},
  };
  const std::string key = "k3y";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::list<VRIXParamItem> items = ToList(c.given);
    const std::string sign = Signature::MakeSignature(items, "/api/vrix_list_file", key);
    EXPECT_EQ(FromList(items), c.sorted);

    std::string text = "/api/vrix_list_file";
    // The text is built from the expected sorted order, so a wrong order also changes the
    // signature.
    for (const auto& f : c.sorted) text += "&" + f.first + "=" + f.second;
    EXPECT_EQ(sign, ExpectedSignature(key, text));
  }
}

// Values are joined raw and encoded with the whole text; the empty list and
// the empty key are ordinary inputs; long texts sign like short ones.
TEST(Signature, SignedTexts) {
  // Repeats a path with blanks and multibyte UTF-8 until it reaches at least 3000 bytes. Each of
  // those bytes and each slash triples in length when percent-encoded.
  const std::string deep_path = [] {
    std::string p;
    while (p.size() < 3000) p += "/dir with blank/子目录";
    return p;
  }();
  const struct {
    const char* name;
    Fields fields;
    std::string key;
  } cases[] = {
      {"raw values", {{"marker", "x+y%z"}, {"path", "/a b&c=d"}}, "secret"},
      {"empty list", {}, "secret"},
      {"empty key", {{"time", "1"}}, ""},
      {"key longer than a block", {{"time", "1"}}, std::string(100, 'k')},
      {"text far beyond 4032 bytes", {{"bucketId", "b"}, {"path", deep_path}}, "secret"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::list<VRIXParamItem> items = ToList(c.fields);
    std::string text = "/api/vrix_list_file";
    // Every case lists its fields already in sorted order, so the expected text can be built
    // without sorting.
    for (const auto& f : c.fields) text += "&" + f.first + "=" + f.second;
    EXPECT_EQ(Signature::MakeSignature(items, "/api/vrix_list_file", c.key),
              ExpectedSignature(c.key, text));
  }
}

TEST(Signature, SigningTheSameVariableTwiceEncodesTwice) {
  std::string text = "/api/x&path=/";
  // The text is taken by reference and encoded in place, so a second call escapes the '%' signs
  // themselves as "%25".
  const std::string first = Signature::MakeParamSignature(text, "key");
  EXPECT_EQ(text, "%2Fapi%2Fx%26path%3D%2F");
  const std::string second = Signature::MakeParamSignature(text, "key");
  EXPECT_EQ(text, "%252Fapi%252Fx%2526path%253D%252F");
  EXPECT_NE(first, second);
  // The second signature equals the expected signature of the once-encoded text, which confirms
  // the text is encoded exactly once per call.
  EXPECT_EQ(second, ExpectedSignature("key", "%2Fapi%2Fx%26path%3D%2F"));
}

TEST(Signature, ResultIsSafeInAQueryString) {
  std::mt19937 rng(11);
  size_t with_escapes = 0;
  for (int round = 0; round < 200; ++round) {
    const Bytes key = RandomBytes(rng, 32);
    std::string text = "/api/vrix_list_file&time=" + std::to_string(round);
    const std::string sign =
        Signature::MakeParamSignature(text, std::string(key.begin(), key.end()));
    SCOPED_TRACE(sign);
    // A 20-byte MAC gives 28 Base64 characters, ending in exactly one '='. The '=' becomes "%3D",
    // so the minimum length is 27+3 = 30, and each '+' or '/' among the 27 adds 2.
    EXPECT_EQ(sign.find_first_of("+/="), std::string::npos);
    ASSERT_GE(sign.size(), 30u);
    EXPECT_EQ(sign.substr(sign.size() - 3), "%3D");
    EXPECT_EQ(sign.find("%3D"), sign.size() - 3) << "exactly one %3D";
    const size_t escapes = (sign.size() - 30) / 2;  // each "+" or "/" adds 2
    EXPECT_EQ(sign.size(), 30 + 2 * escapes);
    with_escapes += escapes > 0;
  }
  // This guards against the rounds never exercising the '+' and '/' escapes.
  EXPECT_GT(with_escapes, 0u) << "random keys should produce some + or /";
}

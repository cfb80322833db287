// Percent-encoding: the kept set, the escape format, and decoding of good and
// malformed escapes.
#include "vrix/urlcoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace vrixsdk;

TEST(UrlCoder, EveryByteValue) {
  std::string all;
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    const std::string one(1, static_cast<char>(c));
    all += one;
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                      (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    char escaped[4];
    std::snprintf(escaped, sizeof escaped, "%%%02X", c);
    EXPECT_EQ(EncodeURL(one), kept ? one : std::string(escaped));
    EXPECT_EQ(DecodeURL(EncodeURL(one)), one);
  }
  EXPECT_EQ(DecodeURL(EncodeURL(all)), all);
}

TEST(UrlCoder, EncodeExamples) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"a-b_c.d", "a-b_c.d"},
      {" ~/\xE9", "%20%7E%2F%E9"},
      {"a+b&c=d%", "a%2Bb%26c%3Dd%25"},
      {std::string("x\0y", 3), "x%00y"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EncodeURL(c.in), c.out);
  }
}

TEST(UrlCoder, DecodeExamples) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"%2F%2f%Ab", "//\xAB"},        // either case of hex digit
      {"a+b", "a+b"},                 // a plus sign is no blank
      {"100%", "100%"},               // "%" at the end
      {"%4", "%4"},                   // one digit only
      {"%G1%1G", "%G1%1G"},           // not hex digits
      {"%%41", "%A"},                 // a lone "%" then an escape
      {"%00", std::string(1, '\0')},
      {"%25252F", "%252F"},           // decodes one level only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(DecodeURL(c.in), c.out);
  }
}

TEST(UrlCoder, HexDigits) {
  const char digits[] = "0123456789ABCDEF";
  for (int v = 0; v < 16; ++v) {
    SCOPED_TRACE(v);
    const BYTE value = static_cast<BYTE>(v);
    EXPECT_EQ(toHex(value), static_cast<BYTE>(digits[v]));
    EXPECT_EQ(fromHex(toHex(value)), value);
    const BYTE lower = static_cast<BYTE>(v < 10 ? '0' + v : 'a' + v - 10);
    EXPECT_EQ(fromHex(lower), value);
  }
}

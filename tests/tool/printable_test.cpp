#include "vrixsdk/printable.h"

#include <gtest/gtest.h>

#include <string>

using vrixsdk::Printable;

namespace {

TEST(PrintableTest, EscapesControlBytesOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain name.txt", "plain name.txt"},
      {"a\nfiles num : 999", "a\\x0afiles num : 999"},
      {std::string("cut\0short", 9), "cut\\x00short"},
      {"\r\t\x1b[2J", "\\x0d\\x09\\x1b[2J"},
      {"del\x7f", "del\\x7f"},
      {"back\\slash \\x0a", "back\\slash \\x0a"},
      {"\xc3\xa9t\xc3\xa9 \xff\x80", "\xc3\xa9t\xc3\xa9 \xff\x80"},
      {"\x1f \x20", "\\x1f  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Printable(c.in), c.out);
  }
}

TEST(PrintableTest, EveryByteBelowSpaceBecomesFourPrintableCharacters) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string out = Printable(std::string(1, static_cast<char>(b)));
    if (b < 0x20 || b == 0x7f) {
      ASSERT_EQ(out.size(), 4u);
      for (char c : out) EXPECT_TRUE(c >= 0x20 && c < 0x7f);
    } else {
      EXPECT_EQ(out, std::string(1, static_cast<char>(b)));
    }
  }
}

}  // namespace

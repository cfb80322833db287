#include "vrixsdk/printable.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using vrixsdk::Printable;

namespace {

TEST(PrintableTest, EscapesControlBytesAndTheBackslash) {
  struct Case {
    std::string in;
    std::string out;       // Printable
    std::string controls;  // ControlsEscaped: the backslash as it is
  };
  const Case cases[] = {
      {"", "", ""},
      {"plain name.txt", "plain name.txt", "plain name.txt"},
      {"a\nfiles num : 999", "a\\x0afiles num : 999", "a\\x0afiles num : 999"},
      {std::string("cut\0short", 9), "cut\\x00short", "cut\\x00short"},
      {"\r\t\x1b[2J", "\\x0d\\x09\\x1b[2J", "\\x0d\\x09\\x1b[2J"},
      {"del\x7f", "del\\x7f", "del\\x7f"},
      {"back\\slash \\x0a", "back\\\\slash \\\\x0a", "back\\slash \\x0a"},
      {"\\", "\\\\", "\\"},
      {"\xc3\xa9t\xc3\xa9 \xff\x80", "\xc3\xa9t\xc3\xa9 \xff\x80", "\xc3\xa9t\xc3\xa9 \xff\x80"},
      {"\x1f \x20", "\\x1f  ", "\\x1f  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Printable(c.in), c.out);
    EXPECT_EQ(vrixsdk::ControlsEscaped(c.in), c.controls);
    // Messages may hold printed names: escaping controls again changes nothing.
    EXPECT_EQ(vrixsdk::ControlsEscaped(c.out), c.out);
  }
}

// Every printed text reads back as the one text it was made from: a name
// holding the four characters \x0a and one holding a line feed never print
// alike. Checked by reading every printed form of every short text back.
std::string ReadBack(const std::string& printed, bool* ok) {
  std::string out;
  *ok = true;
  for (std::size_t i = 0; i < printed.size(); ++i) {
    if (printed[i] != '\\') {
      out += printed[i];
    } else if (i + 1 < printed.size() && printed[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (i + 3 < printed.size() && printed[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(printed.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      *ok = false;
    }
  }
  return out;
}

TEST(PrintableTest, EveryPrintedNameMapsBackToExactlyOneName) {
  const std::string alphabet = std::string("\\x0a\n", 5) + std::string(1, '\0');
  std::set<std::string> printed;
  std::vector<std::string> texts{""};
  for (int length = 1; length <= 4; ++length) {
    std::vector<std::string> longer;
    for (const std::string& t : texts) {
      for (char c : alphabet) longer.push_back(t + c);
    }
    for (const std::string& t : longer) {
      const std::string p = Printable(t);
      bool ok = false;
      ASSERT_EQ(ReadBack(p, &ok), t) << p;
      ASSERT_TRUE(ok) << p;
      ASSERT_TRUE(printed.insert(p).second) << "two texts print as " << p;
    }
    texts = std::move(longer);
  }
  EXPECT_EQ(Printable("a\\x0ab"), "a\\\\x0ab");
  EXPECT_EQ(Printable("a\nb"), "a\\x0ab");
}

TEST(PrintableTest, EveryByteBelowSpaceBecomesFourPrintableCharacters) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string out = Printable(std::string(1, static_cast<char>(b)));
    if (b == '\\') {
      EXPECT_EQ(out, "\\\\");
    } else if (b < 0x20 || b == 0x7f) {
      ASSERT_EQ(out.size(), 4u);
      for (char c : out) EXPECT_TRUE(c >= 0x20 && c < 0x7f);
    } else {
      EXPECT_EQ(out, std::string(1, static_cast<char>(b)));
    }
  }
}

}  // namespace

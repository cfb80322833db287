// Typed INI access: the three messages, the numeric conversions and the
// getter before Init.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "ini_helper.h"
#include "temp_dir.h"

namespace {

// Returns the message of the CIniException that call throws, or "(no exception)" so a call that
// does not throw shows up as a plain mismatch; any other exception type passes through.
std::string MessageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const CIniException& e) {
    return e.what();
  }
  return "(no exception)";
}

TEST(CIniException, WhatIsTheMessage) {
  CIniException e("some text: 1");
  EXPECT_STREQ("some text: 1", e.what());
  // The message also reaches code holding only a std::exception reference, so what() overrides the
  // base.
  const std::exception& base = e;
  EXPECT_STREQ("some text: 1", base.what());
}

// A missing file, an unclosed bracket, an empty path and a directory all give one message: the
// prefix followed by the path as passed, bare for the empty path.
TEST(CIniHelper, InitFailures) {
  vrixtest::TempDir dir;
  CIniHelper ini;
  const std::string missing = dir.path() + "/missing.ini";
  EXPECT_EQ("load ini file error:" + missing, MessageOf([&] { ini.Init(missing); }));
  const std::string broken = dir.WriteFile("broken.ini", "[a]\nk=[v\n");
  EXPECT_EQ("load ini file error:" + broken, MessageOf([&] { ini.Init(broken); }));
  EXPECT_EQ("load ini file error:", MessageOf([&] { ini.Init(""); }));
  EXPECT_EQ("load ini file error:" + dir.path(), MessageOf([&] { ini.Init(dir.path()); }));
}

TEST(CIniHelper, GetterBeforeInitThrows) {
  CIniHelper ini;
  EXPECT_EQ("no ini file loaded", MessageOf([&] { ini.GetString("a", "b"); }));
  EXPECT_EQ("no ini file loaded", MessageOf([&] { ini.GetInt("a", "b"); }));
}

// An empty value gets the same message as a missing item or a missing section.
TEST(CIniHelper, GetStringMissingOrEmpty) {
  vrixtest::TempDir dir;
  CIniHelper ini;
  ini.Init(dir.WriteFile("c.ini", "[SrcStorageInfo]\nSrcStorageAppId=10001\nSrcStorageBucket=\n"));
  EXPECT_EQ("10001", ini.GetString("SrcStorageInfo", "SrcStorageAppId"));
  for (const char* item : {"SrcStorageBucket", "NoSuchItem"}) {
    SCOPED_TRACE(item);
    EXPECT_EQ(std::string("empty sec:SrcStorageInfo item:") + item,
              MessageOf([&] { ini.GetString("SrcStorageInfo", item); }));
  }
  EXPECT_EQ("empty sec:Other item:SrcStorageAppId",
            MessageOf([&] { ini.GetString("Other", "SrcStorageAppId"); }));
  // The accessor stays usable after a getter threw.
  EXPECT_EQ("10001", ini.GetString("SrcStorageInfo", "SrcStorageAppId"));
}

// Each getter reads an optionally signed decimal number after leading white space, ignores what
// follows and gives 0 without digits. The number is parsed wide and cut to the getter's type:
// 4294967296 gives 0 everywhere, 70000 as uint16 is 70000 - 65536 = 4464, and the saturated
// value's low bits are all ones, giving -1, 4294967295 and 65535.
TEST(CIniHelper, NumericGetters) {
  struct Case {
    const char* value;
    int32_t as_int;
    uint32_t as_uint;
    uint16_t as_ushort;
  } cases[] = {
      {"42", 42, 42, 42},
      {"+7", 7, 7, 7},
      {"12abc", 12, 12, 12},
      {"abc", 0, 0, 0},
      {"\t 5", 5, 5, 5},
      {"4294967295", -1, 4294967295u, 65535},
      {"4294967296", 0, 0, 0},
      {"70000", 70000, 70000, 4464},
      {"99999999999999999999", -1, 4294967295u, 65535},  // saturates at 2^63-1
  };
  vrixtest::TempDir dir;
  std::string text = "[n]\n";
  for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    text += "k" + std::to_string(i) + "=" + cases[i].value + "\n";
  }
  CIniHelper ini;
  ini.Init(dir.WriteFile("n.ini", text));
  for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(cases[i].value);
    const std::string key = "k" + std::to_string(i);
    EXPECT_EQ(cases[i].as_int, ini.GetInt("n", key));
    EXPECT_EQ(cases[i].as_uint, ini.GetUInt("n", key));
    EXPECT_EQ(cases[i].as_ushort, ini.GetUShort("n", key));
  }
}

TEST(CIniHelper, SignedValues) {
  vrixtest::TempDir dir;
  CIniHelper ini;
  ini.Init(dir.WriteFile("n.ini", "[n]\nneg=-5\nzero=-0\nspaced= \t-3\nempty=\n"));
  EXPECT_EQ(-5, ini.GetInt("n", "neg"));
  // GetUShort wraps -5 to 65531, while GetUInt refuses any value whose first character is '-',
  // even -0.
  EXPECT_EQ(static_cast<uint16_t>(-5), ini.GetUShort("n", "neg"));
  EXPECT_EQ("sec:n item:neg value:-5 isn't unsigned int", MessageOf([&] { ini.GetUInt("n", "neg"); }));
  EXPECT_EQ("sec:n item:zero value:-0 isn't unsigned int", MessageOf([&] { ini.GetUInt("n", "zero"); }));
  // Only the very first character is tested; the loader has trimmed the
  // spaces, the tab stays and hides the sign from the test.
  EXPECT_EQ(static_cast<uint32_t>(-3), ini.GetUInt("n", "spaced"));
  // An empty value gives the missing-value message from GetUInt too.
  EXPECT_EQ("empty sec:n item:empty", MessageOf([&] { ini.GetUInt("n", "empty"); }));
}

}  // namespace

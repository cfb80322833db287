// How the client's settings are read from the environment's text.
#include <gtest/gtest.h>

#include "vrixsdk/vrix_settings.h"

namespace {

// A null or empty variable falls back to the build's default host, and a set value is returned as
// given.
TEST(SettingsTest, ApiHostIsTheVariableWhenSetElseTheBuildDefault) {
  EXPECT_EQ(vrixsdk::ApiHostFrom(nullptr), BUILD_DEFAULT_API_HOST);
  EXPECT_EQ(vrixsdk::ApiHostFrom(""), BUILD_DEFAULT_API_HOST);
  EXPECT_EQ(vrixsdk::ApiHostFrom("127.0.0.1:8080"), "127.0.0.1:8080");
}

TEST(SettingsTest, DownloadBaseWrapsTheHostInSchemeAndSlash) {
  EXPECT_EQ(vrixsdk::DownloadBaseFrom(nullptr),
            std::string("http://") + BUILD_DEFAULT_DOWNLOAD_HOST + "/");
  EXPECT_EQ(vrixsdk::DownloadBaseFrom(""),
            std::string("http://") + BUILD_DEFAULT_DOWNLOAD_HOST + "/");
  EXPECT_EQ(vrixsdk::DownloadBaseFrom("127.0.0.1:9"), "http://127.0.0.1:9/");
}

// Only plain digits above zero, up to 31622400, are accepted. Any sign, space, suffix, fraction,
// zero, larger number, or number too long to fit falls back to the default.
TEST(SettingsTest, StallTimeoutAcceptsOnlyWholePositiveSeconds) {
  const long kDefault = vrixsdk::kDefaultStallTimeoutSeconds;
  // The default is pinned to 120 so that the fallback rows below have a known value.
  ASSERT_EQ(kDefault, 120);
  struct Case {
    const char* text;
    long seconds;
  } cases[] = {
      {nullptr, kDefault}, {"", kDefault},      {"1", 1},
      {"30", 30},          {"0", kDefault},     {"-5", kDefault},
      {"+5", kDefault},    {" 5", kDefault},    {"5s", kDefault},
      {"1.5", kDefault},   {"abc", kDefault},   {"31622400", 31622400},
      {"31622401", kDefault}, {"99999999999999999999999", kDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(vrixsdk::StallTimeoutFrom(c.text), c.seconds);
  }
}

}  // namespace

// Where a program finds its account: the environment, a profile of vrix's
// configuration file, and the chain of both that vrix itself follows. Every
// case hands in its own environment, so nothing of the process's is read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <type_traits>

#include "temp_dir.h"
#include "vrixsdk/credentials.h"

namespace {

// Three strings in a row cannot make an account: an id and the key would
// trade places unseen.
static_assert(!std::is_constructible_v<vrixsdk::Credentials, std::string, std::string, std::string>);
// The same holds for C strings, so three string literals in a row cannot make an account either.
static_assert(!std::is_constructible_v<vrixsdk::Credentials, const char*, const char*, const char*>);
// Not an aggregate either, so brace initialisation with three strings is ruled out as well;
// members are set by name or through the With setters.
static_assert(!std::is_aggregate_v<vrixsdk::Credentials>);

using Env = std::map<std::string, std::string>;

// Builds the lookup that the credential functions take from a map: a name not in the map gives
// nullptr. The lambda holds `env` by reference, so the map must outlive every call, and each
// returned pointer stays valid only while the map is unchanged.
vrixsdk::EnvLookup LookupIn(const Env& env) {
  return [&env](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
}

// Renders a result as one comparable string. A success is app|sid|key joined by '|', so an empty
// secret id shows as two bars in a row ("1||k"). A failure is "error: " followed by the status
// text.
std::string Describe(const vrixsdk::StatusOr<vrixsdk::Credentials>& got) {
  if (!got.ok()) return "error: " + got.status().ToString();
  return got->app_id + "|" + got->secret_id + "|" + got->secret_key;
}

TEST(CredentialsTest, NamedMembersAndSetters) {
  const vrixsdk::Credentials c =
      vrixsdk::Credentials().WithSecretKey("key").WithAppId("app").WithSecretId("sid");
  EXPECT_EQ(c.app_id, "app");
  EXPECT_EQ(c.secret_id, "sid");
  EXPECT_EQ(c.secret_key, "key");
  EXPECT_TRUE(c.complete());
  vrixsdk::Credentials no_key;
  no_key.app_id = "app";
  EXPECT_FALSE(no_key.complete());
  // An account is complete with an app id and a key alone. The secret id is optional, and the
  // setters chain in any order.
  EXPECT_TRUE(vrixsdk::Credentials().WithAppId("a").WithSecretKey("k").complete());
}

TEST(CredentialsTest, FromEnvironment) {
  struct Case {
    const char* name;
    Env env;
    const char* want;  // app|sid|key, or the start of "error: ..."
  } cases[] = {
      {"all three", {{"VRIX_APP_ID", "1"}, {"VRIX_SECRET_ID", "s"}, {"VRIX_SECRET_KEY", "k"}}, "1|s|k"},
      {"no secret id", {{"VRIX_APP_ID", "1"}, {"VRIX_SECRET_KEY", "k"}}, "1||k"},
      {"empty counts as unset", {{"VRIX_APP_ID", ""}, {"VRIX_SECRET_KEY", "k"}},
       "error: no account in the environment: VRIX_APP_ID not set"},
      {"nothing", {}, "error: no account in the environment: VRIX_APP_ID, VRIX_SECRET_KEY not set"},
      {"no key", {{"VRIX_APP_ID", "1"}, {"VRIX_SECRET_ID", "s"}},
       "error: no account in the environment: VRIX_SECRET_KEY not set"},
  };
  // The cases show three rules: an empty variable counts as unset, a missing secret id is no
  // error, and every missing required name is listed in one message, app id first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Describe(vrixsdk::Credentials::FromEnvironment(LookupIn(c.env))), c.want);
  }
}

TEST(CredentialsTest, DefaultConfigFileFollowsVrix) {
  struct Case {
    Env env;
    const char* want;
  } cases[] = {
      {{{"VRIX_CONFIG", "/etc/v.ini"}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "/etc/v.ini"},
      {{{"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "/x/vrix/config.ini"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}}, "/h/.config/vrix/config.ini"},
      {{{"VRIX_CONFIG", ""}, {"HOME", "/h"}}, "/h/.config/vrix/config.ini"},
      {{}, ""},
  };
  // The order checked is VRIX_CONFIG as given, then XDG_CONFIG_HOME/vrix/config.ini, then
  // HOME/.config/vrix/config.ini, with an empty variable skipped. With none of them set, the
  // result is an empty string.
  for (const Case& c : cases) EXPECT_EQ(vrixsdk::DefaultConfigFile(LookupIn(c.env)), c.want);
}

// Profiles in vrix's form: [default] and [profile NAME] sections, with or without spaces around
// '='. The profile "half" has an app id but no key.
const char kProfiles[] =
    "[default]\n"
    "app_id = 100\n"
    "secret_id = sid-default\n"
    "secret_key = key-default\n"
    "\n"
    "[profile work]\n"
    "app_id=200\n"
    "secret_key=key-work\n"
    "\n"
    "[profile half]\n"
    "app_id = 300\n";

// The tools' form, with CRLF line ends: the account under the SrcStorage names. The bucket line is
// not part of what Describe shows.
const char kToolsForm[] =
    "[SrcStorageInfo]\r\n"
    "SrcStorageAppId = 400\r\n"
    "SrcStorageAccessKey = sid-tools\r\n"
    "SrcStorageSecretKey = key-tools\r\n"
    "SrcStorageBucket = b\r\n";

TEST(CredentialsTest, FromProfile) {
  vrixtest::TempDir dir;
  const std::string profiles = dir.WriteFile("profiles.ini", kProfiles);
  const std::string tools = dir.WriteFile("tools.ini", kToolsForm);
  const std::string both = dir.WriteFile("both.ini", std::string(kToolsForm) + kProfiles);
  const std::string long_line = dir.WriteFile("long.ini", "[default]\napp_id=" + std::string(2000, '1') + "\n");
  const std::string open_section = dir.WriteFile("open.ini", "[default\napp_id=1\nsecret_key=k\n");
  // One byte over 1 MiB (1048577 bytes), just past the 1048576-byte limit.
  const std::string huge = dir.WriteFile("huge.ini", std::string((1 << 20) + 1, '#'));
  const std::string missing = dir.path() + "/missing.ini";
  // Opening a FIFO for reading blocks until a writer appears, and none ever does here. The case
  // expects the file refused as not a regular file instead.
  ASSERT_EQ(::mkfifo((dir.path() + "/fifo.ini").c_str(), 0600), 0);
  const std::string fifo = dir.path() + "/fifo.ini";
  struct Case {
    const char* name;
    std::string profile;
    std::string file;
    std::string want;
  } cases[] = {
      {"[default] by its name", "default", profiles, "100|sid-default|key-default"},
      {"[default] without a name", "", profiles, "100|sid-default|key-default"},
      {"a named profile", "work", profiles, "200||key-work"},
      {"the tools' form", "", tools, "400|sid-tools|key-tools"},
      {"[default] before the tools' form", "", both, "100|sid-default|key-default"},
      {"a profile without a key", "half", profiles,
       "error: no account: secret_key missing from profile half in " + profiles},
      {"no such profile", "play", profiles, "error: no profile play in " + profiles},
      {"a missing file", "", missing,
       "error: configuration " + missing + ": cannot be read: No such file or directory"},
      {"a directory", "", dir.path(),
       "error: configuration " + dir.path() + ": cannot be read: a directory, not a file"},
      {"a FIFO is never waited on", "", fifo,
       "error: configuration " + fifo + ": cannot be read: not a regular file"},
      {"too large", "", huge,
       "error: configuration " + huge + ": cannot be read: larger than 1048576 bytes"},
      {"a line too long", "", long_line,
       "error: configuration " + long_line +
           ": line 2 is longer than 1023 bytes; nothing from there on would be read"},
      {"a section line without ]", "", open_section,
       "error: configuration " + open_section +
           ": line 1 opens a section with \"[\" but has no \"]\""},
  };
  // An empty profile name means [default]. A file with both forms yields [default] even though the
  // tools' section comes first in it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Describe(vrixsdk::Credentials::FromProfile(c.profile, c.file)), c.want);
  }
}

// The chain: each value from its variable, else from the profile of the
// file at the default place; as vrix resolves its account.
TEST(CredentialsTest, DefaultChainOrder) {
  vrixtest::TempDir dir;
  // The file must sit at xdg/vrix/config.ini, so both directory levels are made before it is
  // written.
  ASSERT_EQ(::mkdir((dir.path() + "/xdg").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir.path() + "/xdg/vrix").c_str(), 0700), 0);
  const std::string xdg_file = dir.WriteFile("xdg/vrix/config.ini", kProfiles);
  const std::string named = dir.WriteFile("named.ini", kToolsForm);
  // An unclosed section header, so reading this file must fail.
  const std::string damaged = dir.WriteFile("damaged.ini", "[default\n");
  const std::string xdg = dir.path() + "/xdg";
  const std::string nowhere = dir.path() + "/nowhere";
  struct Case {
    const char* name;
    Env env;
    std::string want;
  } cases[] = {
      {"the environment alone, no file read",
       {{"VRIX_APP_ID", "1"}, {"VRIX_SECRET_ID", "s"}, {"VRIX_SECRET_KEY", "k"}, {"VRIX_CONFIG", damaged}},
       "1|s|k"},
      {"the profile at the XDG place", {{"XDG_CONFIG_HOME", xdg}}, "100|sid-default|key-default"},
      {"the variables win key by key",
       {{"XDG_CONFIG_HOME", xdg}, {"VRIX_SECRET_KEY", "env-key"}}, "100|sid-default|env-key"},
      {"VRIX_PROFILE names the profile",
       {{"XDG_CONFIG_HOME", xdg}, {"VRIX_PROFILE", "work"}}, "200||key-work"},
      {"VRIX_CONFIG names the file", {{"XDG_CONFIG_HOME", xdg}, {"VRIX_CONFIG", named}},
       "400|sid-tools|key-tools"},
      {"~/.config without XDG_CONFIG_HOME",
       {{"HOME", dir.path()}, {"VRIX_APP_ID", "9"}, {"VRIX_SECRET_KEY", "k9"}}, "9||k9"},
      {"no file at the default place and no account",
       {{"XDG_CONFIG_HOME", nowhere}},
       "error: no account: app_id, secret_key missing from " + nowhere +
           "/vrix/config.ini and the environment (set VRIX_APP_ID, VRIX_SECRET_ID and "
           "VRIX_SECRET_KEY, or run 'vrix config init')"},
      {"a named file must be there", {{"VRIX_CONFIG", nowhere + "/x.ini"}},
       "error: configuration " + nowhere + "/x.ini: cannot be read: No such file or directory"},
      {"a named profile must be there", {{"XDG_CONFIG_HOME", xdg}, {"VRIX_PROFILE", "play"}},
       "error: no profile play in " + xdg_file},
      {"a damaged file is an error, not an empty profile",
       {{"VRIX_CONFIG", damaged}, {"VRIX_APP_ID", "1"}},
       "error: configuration " + damaged +
           ": line 1 opens a section with \"[\" but has no \"]\""},
  };
  // The cases show the chain's rules. A complete environment means no file is read at all, not
  // even a damaged one. A missing file at the default place is no error when the variables
  // suffice, as in the HOME case, whose .config does not exist. A file named by VRIX_CONFIG and a
  // profile named by VRIX_PROFILE must exist, and any file read must parse.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Describe(vrixsdk::DefaultCredentials(LookupIn(c.env))), c.want);
  }
}

}  // namespace

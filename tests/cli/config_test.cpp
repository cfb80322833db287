// vrix as a user types it, against the emulator: the configuration file at
// its default place, profiles, the account from the environment, one
// precedence for every setting (flag, then environment, then profile, then
// default), config init/show/profiles, the -v/-vv lines, the global options
// in every subcommand's help, and the completion script.
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli_env.h"

extern char** environ;

namespace clitest {
namespace {

using vrixtest::ProcessOptions;
using vrixtest::ProcessResult;
using vrixtest::TempDir;
using Env = std::map<std::string, std::string>;

// Every variable vrix reads, removed unless a case sets it: a developer's
// own settings must not leak into a run.
const char* const kVariables[] = {
    "VRIX_CONFIG",  "VRIX_PROFILE",   "VRIX_VERBOSE", "VRIX_API_HOST",     "VRIX_DOWNLOAD_HOST",
    "VRIX_CA_FILE", "VRIX_JOBS",      "VRIX_RETRIES", "VRIX_TPS_LIMIT",    "VRIX_TIMEOUT",
    "VRIX_JSON",    "VRIX_PROGRESS",  "VRIX_QUIET",   "VRIX_BUCKET",       "VRIX_APP_ID",
    "VRIX_SECRET_ID", "VRIX_SECRET_KEY", "VRIX_REQUEST_TIMEOUT", "VRIX_STALL_TIMEOUT",
    "VRIX_MAX_REPLY_BYTES"};

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

Json::Value ParseJson(const std::string& text) {
  Json::Value v;
  std::istringstream in(text);
  EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &v, nullptr)) << text;
  return v;
}

// A home of its own for every test: XDG_CONFIG_HOME points into a
// temporary folder, so the default place is known and empty.
class CliConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    bucket_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Emu().AddBucket(bucket_);
    default_file_ = dir_.path() + "/xdg/vrix/config.ini";
  }

  // vrix `args` with `env` over an environment holding only the emulator's
  // hosts and the temporary XDG_CONFIG_HOME.
  ProcessResult Run(const std::vector<std::string>& args, const Env& env = {},
                    bool obey_file_modes = false) {
    ProcessOptions options;
    options.obey_file_modes = obey_file_modes;
    options.timeout_seconds = 60;
    for (const char* name : kVariables) options.env[name] = "";
    options.env["VRIX_API_HOST"] = Emu().HostPort();
    options.env["VRIX_DOWNLOAD_HOST"] = Emu().HostPort();
    options.env["XDG_CONFIG_HOME"] = dir_.path() + "/xdg";
    for (const auto& [k, v] : env) options.env[k] = v;
    return Vrix(args, options);
  }

  // Writes the file at the default place.
  void WriteDefaultFile(const std::string& text) {
    ::mkdir((dir_.path() + "/xdg").c_str(), 0700);
    ::mkdir((dir_.path() + "/xdg/vrix").c_str(), 0700);
    std::ofstream(default_file_) << text;
    ::chmod(default_file_.c_str(), 0600);
  }

  std::string AccountKeys() const {
    return std::string("app_id = ") + kAccessId + "\nsecret_id = " + kSecretId +
           "\nsecret_key = " + kSecretKey + "\n";
  }

  TempDir dir_;
  std::string bucket_;
  std::string default_file_;
};

// ---- precedence ----------------------------------------------------------------

struct PrecedenceCase {
  const char* key;      // profile key and name in `config show`
  const char* variable;
  std::string profile;  // value in the profile
  std::string env;      // value of the variable
  std::vector<std::string> flag;  // the flag as typed
  std::string default_value, profile_value, env_value, flag_value;  // as shown
};

TEST_F(CliConfig, EverySettingTakesTheFlagThenTheVariableThenTheProfileThenTheDefault) {
  const PrecedenceCase cases[] = {
      {"jobs", "VRIX_JOBS", "5", "6", {"--jobs", "7"}, "16", "5", "6", "7"},
      {"retries", "VRIX_RETRIES", "3", "4", {"--retries", "5"}, "10", "3", "4", "5"},
      {"tps_limit", "VRIX_TPS_LIMIT", "1", "2", {"--tps-limit", "3"}, "no limit", "1", "2", "3"},
      {"timeout", "VRIX_TIMEOUT", "20", "30", {"--timeout", "40"}, "600; downloads unbounded", "20",
       "30", "40"},
      {"api_host", "VRIX_API_HOST", "p.example:1", "e.example:2", {"--api-host", "f.example:3"},
       "the build's", "p.example:1", "e.example:2", "f.example:3"},
      {"download_host", "VRIX_DOWNLOAD_HOST", "p.example", "e.example", {"--download-host", "f.example"},
       "the build's", "p.example", "e.example", "f.example"},
      {"bucket", "VRIX_BUCKET", "pb", "eb", {"--bucket", "fb"}, "", "pb", "eb", "fb"},
      {"quiet", "VRIX_QUIET", "true", "yes", {"-q"}, "off", "true", "yes", "1"},
      {"progress", "VRIX_PROGRESS", "on", "off", {"--no-progress"}, "when standard error is a terminal",
       "on", "off", "0"},
      {"verbose", "VRIX_VERBOSE", "2", "0", {"-v"}, "0", "2", "0", "1"},
      {"stall_timeout", "VRIX_STALL_TIMEOUT", "7", "8", {}, "120", "7", "8", ""},
  };
  for (const PrecedenceCase& c : cases) {
    for (int layer = 0; layer < 4; ++layer) {
      if (layer == 3 && c.flag.empty()) continue;
      SCOPED_TRACE(std::string(c.key) + " layer " + std::to_string(layer));
      std::string profile = "[default]\n";
      if (layer >= 1) profile += std::string(c.key) + " = " + c.profile + "\n";
      WriteDefaultFile(profile);
      Env env;
      // The hosts the helper sets are part of the layers here.
      env["VRIX_API_HOST"] = "";
      env["VRIX_DOWNLOAD_HOST"] = "";
      if (layer >= 2) env[c.variable] = c.env;
      // Global flags before the subcommand on odd layers, after it on even.
      std::vector<std::string> args{"config", "show"};
      if (layer >= 3) args.insert(layer % 2 == 1 ? args.begin() : args.end(), c.flag.begin(), c.flag.end());
      args.push_back("--json");
      ProcessResult r = Run(args, env);
      ASSERT_EQ(r.exit_status, 0) << r.err;
      const Json::Value shown = ParseJson(r.out);
      Json::Value row;
      for (const Json::Value& s : shown["settings"]) {
        if (s["name"].asString() == c.key) row = s;
      }
      ASSERT_TRUE(row.isObject()) << r.out;
      const std::string values[] = {c.default_value, c.profile_value, c.env_value, c.flag_value};
      const char* sources[] = {"default", "profile", "environment", "flag"};
      EXPECT_EQ(row["value"].asString(), values[layer]);
      EXPECT_EQ(row["source"].asString(), sources[layer]);
      if (layer == 1) {
        EXPECT_EQ(row["from"].asString(), "profile default in " + default_file_);
      } else if (layer == 2) {
        EXPECT_EQ(row["from"].asString(), c.variable);
      }
    }
  }
}

// The bucket's layers as the service sees them: the request goes to the
// bucket of the layer that wins.
TEST_F(CliConfig, TheBucketThatWinsIsTheOneAsked) {
  WriteDefaultFile("[default]\n" + AccountKeys() + "bucket = " + bucket_ + "\n");
  struct {
    const char* name;
    std::vector<std::string> args;
    Env env;
    int status;
  } cases[] = {
      {"profile", {"stat", "/"}, {}, 0},
      {"environment over profile", {"stat", "/"}, {{"VRIX_BUCKET", "nosuch"}}, 1},
      {"flag over environment", {"stat", "/", "--bucket", bucket_}, {{"VRIX_BUCKET", "nosuch"}}, 0},
      {"flag before the subcommand", {"--bucket", "nosuch", "stat", "/"}, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = Run(c.args, c.env);
    EXPECT_EQ(r.exit_status, c.status) << r.err;
  }
}

// ---- profiles, the tools' file, the environment's account ----------------------

TEST_F(CliConfig, ProfilesAreChosenByFlagOrVariableAndRefusedInOneLine) {
  const std::string file = dir_.path() + "/profiles.ini";
  std::ofstream(file) << "[default]\napp_id = 1\nsecret_id = x\nsecret_key = wrong-key\n\n"
                      << "[profile work]\n" << AccountKeys() << "bucket = " << bucket_ << "\n\n"
                      << "[profile badjobs]\n" << AccountKeys() << "jobs = 0\n\n"
                      << "[profile typo]\njbos = 4\n";
  ::chmod(file.c_str(), 0600);
  const std::string twice = dir_.path() + "/twice.ini";
  std::ofstream(twice) << "[profile work]\n" << AccountKeys() << "[profile work]\nbucket = x\n";
  const std::string long_line = dir_.path() + "/long.ini";
  std::ofstream(long_line) << "[default]\n; " << std::string(1100, 'x') << "\n" << AccountKeys();
  struct {
    const char* name;
    std::vector<std::string> args;
    Env env;
    int status;
    std::string err;  // the whole of standard error; "*" for no check
  } cases[] = {
      {"--profile", {"--config", file, "--profile", "work", "stat", "/"}, {}, 0, ""},
      {"--profile after the subcommand", {"--config", file, "stat", "/", "--profile", "work"}, {}, 0, ""},
      {"VRIX_PROFILE", {"--config", file, "stat", "/"}, {{"VRIX_PROFILE", "work"}}, 0, ""},
      {"--profile over VRIX_PROFILE", {"--config", file, "--profile", "work", "stat", "/"},
       {{"VRIX_PROFILE", "nosuch"}}, 0, ""},
      {"[default] when none is named: its wrong account is used", {"--config", file, "stat", "/"},
       {{"VRIX_BUCKET", bucket_}}, 1, "*"},
      {"a profile that is not there", {"--config", file, "--profile", "nosuch", "stat", "/"}, {}, 78,
       "vrix: no profile nosuch in " + file + " (no section [profile nosuch])\n"},
      {"a bad value in a profile", {"--config", file, "--profile", "badjobs", "stat", "/"}, {}, 78,
       "vrix: key jobs of profile badjobs in " + file +
           " must be a whole number from 1 to 256, not [0]\n"},
      {"a flag mends the profile's bad value",
       {"--config", file, "--profile", "badjobs", "--jobs", "2", "--bucket", bucket_, "stat", "/"}, {}, 0,
       ""},
      {"an unknown key", {"--config", file, "--profile", "typo", "stat", "/"}, {}, 78,
       "vrix: unknown key jbos in profile typo in " + file + "\n"},
      {"a profile given twice", {"--config", twice, "--profile", "work", "stat", "/"}, {}, 78,
       "vrix: configuration " + twice +
           ": section [profile work] is given twice (lines 1 and 5); only the last would be read\n"},
      {"a line too long for the reader", {"--config", long_line, "stat", "/"}, {}, 78,
       "vrix: configuration " + long_line +
           ": line 2 is longer than 1023 bytes; nothing from there on would be read\n"},
      {"a named file that is not there", {"--config", file + ".none", "stat", "/"}, {}, 78,
       "vrix: configuration " + file + ".none: cannot be read: No such file or directory\n"},
      {"VRIX_CONFIG that is not there", {"stat", "/"}, {{"VRIX_CONFIG", file + ".none"}}, 78,
       "vrix: configuration " + file + ".none: cannot be read: No such file or directory\n"},
      {"a profile without any file", {"--profile", "work", "stat", "/"}, {}, 78,
       "vrix: no profile work: no configuration file " + default_file_ + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = Run(c.args, c.env);
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    if (c.err != "*") {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(r.err.find(kSecretKey), std::string::npos);
  }
}

TEST_F(CliConfig, TheAccountComesFromTheEnvironmentTheToolsFileOrTheDefaultFile) {
  const Env account = {{"VRIX_APP_ID", kAccessId}, {"VRIX_SECRET_ID", kSecretId},
                       {"VRIX_SECRET_KEY", kSecretKey}};
  // No file anywhere: the environment alone.
  Env env = account;
  env["VRIX_BUCKET"] = bucket_;
  ProcessResult r = Run({"stat", "/"}, env);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("type: dir"), std::string::npos) << r.out;

  // Nothing at all: one line, exit 78.
  r = Run({"stat", "/"});
  EXPECT_EQ(r.exit_status, 78);
  EXPECT_EQ(r.err, "vrix: no account: no configuration file " + default_file_ +
                       " and no VRIX_APP_ID, VRIX_SECRET_ID, VRIX_SECRET_KEY; run 'vrix config "
                       "init' or give --config FILE\n");

  // One part missing from the environment.
  env.erase("VRIX_SECRET_KEY");
  r = Run({"stat", "/"}, env);
  EXPECT_EQ(r.exit_status, 78);

  // The tools' file at the default place, and the environment over it.
  WriteDefaultFile(vrixtest::ConfigText({kAccessId, kSecretKey, kSecretId}, bucket_));
  r = Run({"stat", "/"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  r = Run({"stat", "/"}, {{"VRIX_SECRET_KEY", "not-the-key"}});
  EXPECT_EQ(r.exit_status, 1) << "the variable's wrong key was used: " << r.err;
  r = Run({"--json", "config", "show"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const Json::Value shown = ParseJson(r.out);
  for (const Json::Value& s : shown["settings"]) {
    if (s["name"].asString() == "bucket") {
      EXPECT_EQ(s["value"].asString(), bucket_);
      EXPECT_EQ(s["from"].asString(), "[SrcStorageInfo] in " + default_file_);
    }
  }
}

// ---- config init / show / profiles ------------------------------------------------

TEST_F(CliConfig, InitWritesAProfileOf0600KeepingTheOthers) {
  // The folders do not exist yet: both are made 0700.
  ProcessResult r = Run({"config", "init", "--app-id", kAccessId, "--secret-id", kSecretId,
                         "--secret-key", kSecretKey, "--bucket", bucket_, "--jobs", "4"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(ModeOf(default_file_), 0600u);
  EXPECT_EQ(ModeOf(dir_.path() + "/xdg/vrix"), 0700u);
  EXPECT_EQ(ModeOf(dir_.path() + "/xdg"), 0700u);
  r = Run({"stat", "/"});
  EXPECT_EQ(r.exit_status, 0) << r.err;

  // A second profile, written with the global flags after the subcommand;
  // the first stays, and a line of the user's stays too.
  {
    std::ofstream(default_file_, std::ios::app) << "; my note\n";
  }
  r = Run({"config", "init", "--profile", "other", "--app-id", "2", "--secret-id", "s2",
           "--secret-key", "k2", "--api-host", "other.example:9"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string text = vrixtest::ReadWholeFile(default_file_);
  EXPECT_NE(text.find("; my note\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[profile other]\napp_id = 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("api_host = other.example:9\n"), std::string::npos) << text;
  EXPECT_EQ(ModeOf(default_file_), 0600u);
  r = Run({"config", "profiles"});
  EXPECT_EQ(r.out, "default\nother\n");
  r = Run({"stat", "/"});
  EXPECT_EQ(r.exit_status, 0) << "[default] still works: " << r.err;

  // Updating one key of a profile keeps its others.
  r = Run({"config", "init", "--jobs", "9"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  r = Run({"config", "show"});
  EXPECT_NE(r.out.find("jobs             9 "), std::string::npos) << r.out;
  r = Run({"stat", "/"});
  EXPECT_EQ(r.exit_status, 0) << r.err;

  // No terminal and values missing: one line, exit 64, nothing written.
  const std::string before = vrixtest::ReadWholeFile(default_file_);
  r = Run({"config", "init", "--profile", "third", "--app-id", "3"});
  EXPECT_EQ(r.exit_status, 64);
  EXPECT_EQ(r.err, "vrix: config init: no secret_id (give --secret-id; there is no terminal to ask on)\n");
  // A value the flag would refuse is refused here too.
  r = Run({"config", "init", "--profile", "third", "--app-id", "3", "--secret-id", "s", "--secret-key",
           "k", "--jobs", "0"});
  EXPECT_EQ(r.exit_status, 64);
  EXPECT_EQ(r.err, "vrix: config init: --jobs must be a whole number from 1 to 256, not [0]\n");
  EXPECT_EQ(vrixtest::ReadWholeFile(default_file_), before);
}

// What stands at a path, to tell it was left as it was: its type, its link
// text and its bytes when it is a regular file.
std::string WhatIsAt(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "nothing";
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    return "link to " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  if (!S_ISREG(st.st_mode)) return "type " + std::to_string(st.st_mode & S_IFMT);
  return "file " + std::to_string(st.st_mode & 07777) + " " + vrixtest::ReadWholeFile(path);
}

// Every command reads the configuration file one way: what is no regular
// file, is too large, cannot be read or holds a fault where the reader
// would stop is refused in one line naming the file, exit 78, and without a
// wait; `config init` then writes nothing.
TEST_F(CliConfig, EveryCommandRefusesTheSameFilesAndInitLeavesThemAsTheyWere) {
  const std::string d = dir_.path();
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> make;  // false: cannot be made here
    const char* says;
    bool obey_file_modes = false;
    bool init_too = true;  // `config init` refuses it too
  } cases[] = {
      {"a FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, "not a regular file"},
      {"a link to /dev/zero", [](const std::string& p) { return ::symlink("/dev/zero", p.c_str()) == 0; },
       "not a regular file"},
      // As /dev/null is, without touching the machine's own.
      {"a device like /dev/null",
       [](const std::string& p) { return ::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
       "not a regular file"},
      {"a folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; }, "a directory"},
      {"larger than a megabyte",
       [](const std::string& p) {
         std::ofstream(p) << "[default]\n" << std::string(1100 * 1000, '#') << "\n";
         return true;
       },
       "larger than 1048576 bytes"},
      {"a line longer than the reader takes",
       [this](const std::string& p) {
         std::ofstream(p) << "[default]\n" << AccountKeys() << "[profile x]\n; " << std::string(1100, 'x') << "\n";
         return true;
       },
       "line 6 is longer than 1023 bytes"},
      {"no section vrix reads", [](const std::string& p) {
         std::ofstream(p) << "[other]\nkey = value\n";
         return true;
       },
       "no section [SrcStorageInfo]", false, false},
      {"[ without ]", [](const std::string& p) {
         std::ofstream(p) << "[default]\napp_id = 1\n[profile y\n";
         return true;
       },
       "line 3 opens a section"},
      // Another user's, mode 0600, in a folder the caller owns.
      {"a file the caller cannot read",
       [this](const std::string& p) {
         std::ofstream(p) << "[default]\n" << AccountKeys() << "[profile keep]\napp_id = 7\n";
         return ::chmod(p.c_str(), 0600) == 0 && ::chown(p.c_str(), 65534, 65534) == 0;
       },
       "Permission denied", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string conf = d + "/c" + std::to_string(n++) + ".ini";
    if (!c.make(conf)) {
      ADD_FAILURE() << "cannot make it: " << std::strerror(errno);
      continue;
    }
    const std::string before = WhatIsAt(conf);
    std::vector<std::vector<std::string>> commands = {{"config", "show"}, {"stat", "/"}};
    if (c.init_too) {
      commands.push_back(
          {"config", "init", "--profile", "y", "--app-id", "1", "--secret-id", "2", "--secret-key", "3"});
    }
    for (std::vector<std::string> args : commands) {
      SCOPED_TRACE(args[0] + " " + args[1]);
      args.insert(args.begin(), {"--config", conf});
      const auto started = std::chrono::steady_clock::now();
      ProcessResult r = Run(args, {}, c.obey_file_modes);
      EXPECT_FALSE(r.timed_out);
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
      EXPECT_EQ(r.exit_status, 78) << r.err;
      EXPECT_NE(r.err.find(conf), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_TRUE(r.out.empty()) << r.out;
      EXPECT_EQ(WhatIsAt(conf), before);
    }
  }
  // Nothing was left beside them either.
  for (const auto& entry : std::filesystem::directory_iterator(d)) {
    EXPECT_EQ(entry.path().filename().string().find(".vrix-"), std::string::npos) << entry.path();
  }
}

// `config init` changes only the profile it writes: every other byte stays
// (comments, CR LF, a last line without a line feed), a symbolic link (a
// dotfiles setup) stays a link and its target is written, with its mode.
TEST_F(CliConfig, InitWritesThroughALinkAndKeepsEveryOtherByte) {
  const std::string d = dir_.path();
  ::mkdir((d + "/dotfiles").c_str(), 0700);
  const std::string target = d + "/dotfiles/vrix.ini";
  const std::string head = "; mine\r\n[default]\r\n" + AccountKeys() + "  # spaced comment\n\n";
  const std::string old_x = "[profile x]\napp_id = 5\nsecret_id = s5\nsecret_key = k5\njobs = 2\n\n";
  const std::string tail = "[profile z]\napp_id = 6\n;last line without a feed";
  std::ofstream(target) << head << old_x << tail;
  ::chmod(target.c_str(), 0640);
  const std::string link = d + "/config.ini";
  ASSERT_EQ(::symlink("dotfiles/vrix.ini", link.c_str()), 0);

  ProcessResult r = Run({"--config", link, "config", "init", "--profile", "x", "--jobs", "3"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(WhatIsAt(link), "link to dotfiles/vrix.ini");
  const std::string text = vrixtest::ReadWholeFile(target);
  EXPECT_EQ(text, head + "[profile x]\napp_id = 5\nsecret_id = s5\nsecret_key = k5\njobs = 3\n\n" + tail);
  EXPECT_EQ(ModeOf(target), 0640u);

  // A new profile goes at the end; the rest stays byte for byte.
  r = Run({"--config", link, "config", "init", "--profile", "new", "--app-id", "8", "--secret-id", "s8",
           "--secret-key", "k8"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(vrixtest::ReadWholeFile(target).rfind(text + "\n\n[profile new]\napp_id = 8\n", 0), 0u)
      << vrixtest::ReadWholeFile(target);
  r = Run({"--config", link, "config", "profiles"});
  EXPECT_EQ(r.out, "default\nx\nz\nnew\n");

  // A link to a file yet to be made: the file is made where it points.
  const std::string dangling = d + "/dangling.ini";
  ASSERT_EQ(::symlink("dotfiles/made.ini", dangling.c_str()), 0);
  r = Run({"--config", dangling, "config", "init", "--app-id", "1", "--secret-id", "2", "--secret-key", "3"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(WhatIsAt(dangling), "link to dotfiles/made.ini");
  EXPECT_EQ(vrixtest::ReadWholeFile(d + "/dotfiles/made.ini"),
            "[default]\napp_id = 1\nsecret_id = 2\nsecret_key = 3\n");
  EXPECT_EQ(ModeOf(d + "/dotfiles/made.ini"), 0600u);

  // A profile given twice is not for init to choose between.
  const std::string twice = d + "/twice.ini";
  std::ofstream(twice) << "[profile x]\napp_id = 1\n[profile x]\napp_id = 2\n";
  const std::string twice_before = WhatIsAt(twice);
  r = Run({"--config", twice, "config", "init", "--profile", "x", "--jobs", "3"});
  EXPECT_EQ(r.exit_status, 78);
  EXPECT_NE(r.err.find("given twice"), std::string::npos) << r.err;
  EXPECT_EQ(WhatIsAt(twice), twice_before);
  // A value that would read back as a section is refused.
  r = Run({"--config", twice, "config", "init", "--profile", "w", "--app-id", "1", "--secret-id", "2",
           "--secret-key", "[x]"});
  EXPECT_EQ(r.exit_status, 64);
  EXPECT_EQ(WhatIsAt(twice), twice_before);
}

// Reads from the terminal's side `master` until `text` has arrived (or 30 s
// passed); everything read is kept in *seen.
bool ReadUntil(int master, const std::string& text, std::string* seen) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (seen->find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd fd{master, POLLIN, 0};
    if (::poll(&fd, 1, 1000) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) return false;
    seen->append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

// Starts vrix with `args` on a new pseudo-terminal, in this environment
// less its VRIX_ and XDG_CONFIG_HOME variables, plus `env`; the child's pid
// and the terminal's side, or pid -1.
struct PtyChild {
  pid_t pid = -1;
  int master = -1;
};
PtyChild StartOnPty(const std::vector<std::string>& args, std::vector<std::string> env) {
  std::vector<std::string> argv_strings{VRIX_BIN};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_strings) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  // The child's environment is made before the fork: this process has
  // threads, so the child only calls execve.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("VRIX_", 0) != 0 && entry.rfind("XDG_CONFIG_HOME=", 0) != 0) env.push_back(entry);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  PtyChild child;
  child.pid = ::forkpty(&child.master, nullptr, nullptr, nullptr);
  if (child.pid == 0) {
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return child;
}

TEST_F(CliConfig, InitAsksOnATerminalWithoutEchoingTheSecret) {
  const PtyChild child = StartOnPty({"config", "init", "--profile", "asked"},
                                    {"XDG_CONFIG_HOME=" + dir_.path() + "/xdg",
                                     "VRIX_API_HOST=" + Emu().HostPort(),
                                     "VRIX_DOWNLOAD_HOST=" + Emu().HostPort()});
  ASSERT_GE(child.pid, 0);
  const int master = child.master;
  const pid_t pid = child.pid;
  std::string seen;
  const std::pair<const char*, std::string> dialogue[] = {
      {"App id: ", kAccessId}, {"Secret id: ", kSecretId}, {"Secret key: ", kSecretKey},
      {"Bucket (empty for none): ", bucket_},
      // The hosts are offered with the build's own in brackets; an empty
      // answer keeps it and writes no key.
      {"API host [", ""}, {"]: ", Emu().HostPort()},
      {"Download host [", ""}, {"]: ", ""}};
  for (const auto& [prompt, answer] : dialogue) {
    SCOPED_TRACE(prompt);
    ASSERT_TRUE(ReadUntil(master, prompt, &seen)) << seen;
    if (std::string(prompt).back() == '[') continue;  // the offered value follows
    const std::string line = answer + "\n";
    ASSERT_EQ(::write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  EXPECT_TRUE(ReadUntil(master, "vrix: wrote [profile asked] to " + default_file_, &seen)) << seen;
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  EXPECT_EQ(seen.find(kSecretKey), std::string::npos) << "the secret was echoed: " << seen;
  EXPECT_NE(seen.find(kSecretId), std::string::npos) << "other answers are echoed: " << seen;
  EXPECT_EQ(ModeOf(default_file_), 0600u);
  std::stringstream written;
  written << std::ifstream(default_file_).rdbuf();
  EXPECT_NE(written.str().find("api_host = " + Emu().HostPort() + "\n"), std::string::npos)
      << written.str();
  EXPECT_EQ(written.str().find("download_host"), std::string::npos) << written.str();
  ProcessResult r = Run({"--profile", "asked", "stat", "/"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
}

// Ctrl-C at the secret's prompt ends vrix and gives the terminal its echo
// back; nothing is written.
TEST_F(CliConfig, InterruptingTheSecretsPromptLeavesTheTerminalEchoing) {
  const PtyChild child = StartOnPty({"config", "init", "--app-id", "1", "--secret-id", "s"},
                                    {"XDG_CONFIG_HOME=" + dir_.path() + "/xdg"});
  ASSERT_GE(child.pid, 0);
  const int master = child.master;
  const pid_t pid = child.pid;
  std::string seen;
  ASSERT_TRUE(ReadUntil(master, "Secret key: ", &seen)) << seen;
  termios during{};
  ASSERT_EQ(::tcgetattr(master, &during), 0);
  EXPECT_EQ(during.c_lflag & ECHO, 0u) << "echo is off while the secret is typed";
  const char interrupt = static_cast<char>(during.c_cc[VINTR]);
  ASSERT_EQ(::write(master, &interrupt, 1), 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  termios after{};
  ASSERT_EQ(::tcgetattr(master, &after), 0);
  ::close(master);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_NE(after.c_lflag & ECHO, 0u) << "the terminal was left without echo";
  EXPECT_EQ(ModeOf(default_file_), 0u) << "nothing was written";
}

TEST_F(CliConfig, ShowMasksTheSecretAndNamesEveryOrigin) {
  const std::string file = dir_.path() + "/c.ini";
  std::ofstream(file) << "[profile p]\n" << AccountKeys() << "retries = 2\n";
  ::chmod(file.c_str(), 0600);
  const std::string masked = std::string("****") + (kSecretKey + std::string(kSecretKey).size() - 4);
  ProcessResult r = Run({"--config", file, "config", "show", "--profile", "p", "--jobs", "3"},
                        {{"VRIX_TIMEOUT", "50"}});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out.find(kSecretKey), std::string::npos) << r.out;
  const std::pair<const char*, std::string> lines[] = {
      {"config", file + "  (flag --config)"},
      {"profile", "p  (flag --profile)"},
      {"jobs", "3  (flag --jobs)"},
      {"timeout", "50  (environment VRIX_TIMEOUT)"},
      {"retries", "2  (profile p in " + file + ")"},
      {"secret_key", masked + "  (profile p in " + file + ")"},
      {"stall_timeout", "120  (default)"},
  };
  for (const auto& [name, tail] : lines) {
    SCOPED_TRACE(name);
    const std::string out = "\n" + r.out;
    const std::size_t at = out.find(std::string("\n") + name + " ");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
    // Columns are padded; compare without the padding.
    std::string squeezed;
    for (char c : line) {
      if (c == ' ' && squeezed.size() >= 2 && squeezed.compare(squeezed.size() - 2, 2, "  ") == 0) continue;
      squeezed += c;
    }
    EXPECT_EQ(squeezed, std::string(name) + "  " + tail) << line;
  }
  // A short secret is masked whole.
  r = Run({"--json", "config", "show"}, {{"VRIX_SECRET_KEY", "short"}});
  EXPECT_EQ(r.out.find("short"), std::string::npos);
  EXPECT_NE(r.out.find(R"("value":"****","source":"environment","from":"VRIX_SECRET_KEY")"),
            std::string::npos)
      << r.out;
}

// ---- seeing what it does -----------------------------------------------------------

TEST_F(CliConfig, VerboseTellsFailedTriesAndRequestsWithoutSecrets) {
  WriteDefaultFile("[default]\n" + AccountKeys() + "bucket = " + bucket_ + "\n");
  auto fail = [&](int count) {
    vrixemu::Fault fault;
    fault.api = "/api/vrix_get_meta";
    fault.bucket = bucket_;
    fault.status = 503;
    fault.count = count;
    Emu().AddFault(fault);
  };
  auto lines_with = [](const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };

  // -v: each failed try, its cause and its pause.
  fail(1);
  ProcessResult r = Run({"stat", "/", "-v"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(lines_with(r.err, "vrix: try 1 of 11 failed: "), 1) << r.err;
  EXPECT_NE(r.err.find("503"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("; next try in "), std::string::npos) << r.err;
  EXPECT_EQ(lines_with(r.err, "vrix: GET "), 0) << "-v does not list requests: " << r.err;

  // -vv: every request too: method, path, status, time.
  fail(1);
  r = Run({"-vv", "stat", "/"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(lines_with(r.err, "vrix: GET /api/vrix_get_meta 503 "), 1) << r.err;
  EXPECT_EQ(lines_with(r.err, "vrix: GET /api/vrix_get_meta 200 "), 1) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex("(^|\n)vrix: GET /api/vrix_get_meta 200 [0-9]+ ms\n")))
      << r.err;
  EXPECT_EQ(lines_with(r.err, "vrix: try 1 of 11 failed: "), 1) << r.err;
  for (const char* secret : {kSecretKey, "sign=", "sign", "?", "accessId"}) {
    EXPECT_EQ(r.err.find(secret), std::string::npos) << secret << " in " << r.err;
  }

  // Default level: silent for one failure, one line once a call has
  // failed twice; -q silences it.
  fail(1);
  r = Run({"stat", "/"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  fail(2);
  r = Run({"stat", "/"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(lines_with(r.err, "vrix: retrying: "), 1) << r.err;
  EXPECT_NE(r.err.find("(try 3 of 11)\n"), std::string::npos) << r.err;
  fail(2);
  r = Run({"-q", "stat", "/"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  Emu().ClearFaults();
}

// ---- help and completion ------------------------------------------------------------

// A command's help shows the global options that matter to it and points
// to `vrix help globals` for the rest, which lists them all.
TEST_F(CliConfig, EveryCommandsHelpPointsToTheGlobalOptions) {
  const struct {
    std::vector<std::string> args;
    std::vector<const char*> has, lacks;
  } commands[] = {
      {{"stat", "--help"}, {"  --bucket NAME ", "  --json "}, {"  --jobs N ", "  --ca-file FILE "}},
      {{"bucket", "ls", "--help"}, {"  --profile NAME "}, {"  --bucket NAME ", "  --ca-file FILE "}},
      {{"config", "init", "-h"}, {"  --api-host HOST ", "  --download-host HOST ", "  --config FILE "},
       {"  --jobs N ", "  --ca-file FILE "}},
      {{"put", "--help"}, {"  --jobs N ", "  --bucket NAME "}, {"  --ca-file FILE ", "  --timeout "}},
      {{"du", "--help"}, {"  --jobs N ", "  --tps-limit RATE "}, {"  --ca-file FILE ", "  --timeout "}},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    ProcessResult r = Run(c.args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("\nRun 'vrix help globals' for every global option.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nExamples:\n  vrix "), std::string::npos) << r.out;
    for (const char* entry : c.has) EXPECT_NE(r.out.find(entry), std::string::npos) << entry << "\n" << r.out;
    for (const char* entry : c.lacks) EXPECT_EQ(r.out.find(entry), std::string::npos) << entry << "\n" << r.out;
  }
  ProcessResult globals = Run({"help", "globals"});
  ASSERT_EQ(globals.exit_status, 0) << globals.err;
  for (const char* entry : {"Global options", "  --jobs N ", "  --profile NAME ", "  -v, --verbose ",
                            "  --config FILE ", "  --timeout SECONDS ", "  --no-progress ",
                            "  --ca-file FILE ", "VRIX_MAX_REPLY_BYTES"}) {
    EXPECT_NE(globals.out.find(entry), std::string::npos) << entry << "\n" << globals.out;
  }
  ProcessResult put = Run({"put", "--help"});
  EXPECT_NE(put.out.find("  --part-size SIZE "), std::string::npos) << put.out;
  EXPECT_NE(put.out.find("e.g. 8M"), std::string::npos) << put.out;
  EXPECT_EQ(put.out.find("UINT"), std::string::npos) << put.out;
  ProcessResult du = Run({"du", "--help"});
  EXPECT_NE(du.out.find("  --checkpoint FILE "), std::string::npos) << du.out;
  EXPECT_NE(du.out.find("  --checkpoint-every SECONDS "), std::string::npos) << du.out;
  EXPECT_EQ(du.out.find("TEXT"), std::string::npos) << du.out;
  EXPECT_EQ(du.out.find("INT"), std::string::npos) << du.out;
}

TEST_F(CliConfig, TheBashScriptCompletesCommandsFlagsAndProfiles) {
  WriteDefaultFile("[default]\n" + AccountKeys() + "\n[profile alpha]\n[profile beta]\n");
  ProcessResult script = Run({"completion", "bash"});
  ASSERT_EQ(script.exit_status, 0) << script.err;
  const std::string file = dir_.path() + "/vrix.bash";
  std::ofstream(file) << script.out;
  struct {
    std::vector<std::string> words;  // the last is being completed
    std::string reply;               // COMPREPLY, sorted, space-separated
  } cases[] = {
      {{"bu"}, "bucket"},
      {{"--pro"}, "--profile --progress"},
      {{"bucket", ""}, "create info ls rm set"},
      {{"--jobs", "4", "bucket", "r"}, "rm"},
      {{"put", "--part"}, "--part-size"},
      {{"put", "--jo"}, "--jobs"},
      {{"config", "i"}, "init"},
      {{"--profile", ""}, "alpha beta default"},
      {{"stat", "--profile", "a"}, "alpha"},
      {{"--jobs", ""}, ""},
  };
  for (const auto& c : cases) {
    std::string words = "vrix";
    for (const std::string& w : c.words) words += " '" + w + "'";
    SCOPED_TRACE(words);
    std::string program = "source '" + file + "'\nCOMP_WORDS=(" + words + ")\nCOMP_CWORD=" +
                          std::to_string(c.words.size()) +
                          "\n_vrix\nprintf '%s\\n' \"${COMPREPLY[@]}\" | sort | paste -sd ' '\n";
    // `vrix` in the script is the program under test.
    program = "vrix() { '" + std::string(VRIX_BIN) + "' \"$@\"; }\n" + program;
    ProcessResult r = vrixtest::RunProcess(
        {"/bin/bash", "--noprofile", "--norc", "-c", program},
        [&] {
          ProcessOptions o;
          o.env["XDG_CONFIG_HOME"] = dir_.path() + "/xdg";
          o.env["VRIX_CONFIG"] = "";
          return o;
        }());
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, c.reply + "\n") << r.err;
  }
  for (const char* shell : {"zsh", "fish"}) {
    SCOPED_TRACE(shell);
    ProcessResult r = Run({"completion", shell});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_NE(r.out.find(std::string("completion for vrix; made by `vrix completion ") + shell),
              std::string::npos);
    EXPECT_NE(r.out.find("bucket"), std::string::npos);
    EXPECT_NE(r.out.find("profile"), std::string::npos);
  }
  EXPECT_EQ(Run({"completion", "tcsh"}).exit_status, 64);
}

// Profile names are data: a name holding "$(...)", backquotes or a glob is
// offered as itself, quoted for the shell, and nothing in it runs; and the
// file --config names on the line is the one whose profiles are offered.
TEST_F(CliConfig, TheBashScriptOffersHostileProfileNamesAsPlainText) {
  WriteDefaultFile("[default]\n" + AccountKeys() + "\n[profile prod$(touch PWNED)]\n[profile *]\n" +
                   "[profile `touch PWNED2`]\n[profile a b]\n[profile it's]\n");
  const std::string other = dir_.path() + "/other.ini";
  std::ofstream(other) << "[profile only-there]\n[profile *]\n";
  ProcessResult script = Run({"completion", "bash"});
  ASSERT_EQ(script.exit_status, 0) << script.err;
  const std::string file = dir_.path() + "/vrix.bash";
  std::ofstream(file) << script.out;
  const std::string cwd = dir_.path() + "/cwd";
  std::filesystem::create_directory(cwd);
  std::ofstream(cwd + "/local-file");
  struct {
    std::vector<std::string> words;  // the last is being completed
    std::vector<std::string> names;  // the profiles offered, as they read back
  } cases[] = {
      {{"--profile", ""}, {"*", "a b", "default", "it's", "prod$(touch PWNED)", "`touch PWNED2`"}},
      {{"--profile", "p"}, {"prod$(touch PWNED)"}},
      {{"--profile", "*"}, {"*"}},
      {{"--config", other, "--profile", ""}, {"*", "only-there"}},
      {{"--config=" + other, "stat", "--profile", "o"}, {"only-there"}},
      {{"--config", other, "--jobs", "2", "--profile", "x"}, {}},
  };
  for (const auto& c : cases) {
    std::string words = "vrix";
    for (const std::string& w : c.words) words += " '" + w + "'";
    SCOPED_TRACE(words);
    // Each offered word read back by the shell, one per line: what the
    // command line would hold once it is taken.
    std::string program = "vrix() { '" + std::string(VRIX_BIN) + "' \"$@\"; }\nsource '" + file +
                          "'\nCOMP_WORDS=(" + words + ")\nCOMP_CWORD=" + std::to_string(c.words.size()) +
                          "\n_vrix\nfor w in \"${COMPREPLY[@]}\"; do eval \"set -- $w\"; "
                          "[[ $# == 1 ]] || echo \"not one word: $w\"; printf '%s\\n' \"$1\"; done | LC_ALL=C sort\n";
    ProcessOptions options;
    options.env["XDG_CONFIG_HOME"] = dir_.path() + "/xdg";
    options.env["VRIX_CONFIG"] = "";
    options.cwd = cwd;
    ProcessResult r = vrixtest::RunProcess({"/bin/bash", "--noprofile", "--norc", "-c", program}, options);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    std::string expected;
    std::vector<std::string> sorted = c.names;
    std::sort(sorted.begin(), sorted.end());
    for (const std::string& n : sorted) expected += n + "\n";
    EXPECT_EQ(r.out, expected) << r.err;
    for (const char* made : {"PWNED", "PWNED2"}) {
      EXPECT_FALSE(std::filesystem::exists(cwd + "/" + made)) << made;
      EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/" + made)) << made;
    }
  }
}

}  // namespace
}  // namespace clitest

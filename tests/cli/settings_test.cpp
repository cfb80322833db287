// The global settings of vrix: every flag and variable resolved through the
// settings table (flag, then variable, then default), every unusable value
// refused with one line naming where it came from, and vrix run in-process
// against the emulator to show that a refused value stops the run before any
// request, with the exit status of its source.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <utility>

#include <gtest/gtest.h>

#include "app.h"
#include "cli_env.h"
#include "setting_table.h"
#include "settings.h"

namespace clitest {
namespace {

using vrixcli::ProgressMode;
using vrixcli::Settings;
using vrixcli::SettingId;
using vrixcli::SettingSource;

using Env = std::map<std::string, std::string>;

// Wraps an env map as the lookup that vrix reads variables through. The lambda holds `env` by
// reference, so the map must outlive every call. Each caller here keeps its map alive for the
// whole of the resolution or the run.
vrixsdk::EnvLookup LookupIn(const Env& env) {
  return [&env](const char* name) -> const char* {
    // A name that is absent from the map reads as unset (nullptr). A name that is present, even
    // with an empty value, is returned as its text.
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
}

// ---- resolution --------------------------------------------------------------

struct ResolveCase {
  // Names the case for SCOPED_TRACE, so a failure reports which row broke.
  const char* name;
  // Flags are set on GlobalFlags in this order.
  std::vector<std::pair<SettingId, std::string>> flags;
  // Variables visible to resolution. The "defaults" row shows that a variable set to "" resolves
  // like one that is absent.
  Env env;
  // Refused: the exit status and the whole line; resolved: status 0 and
  // `holds` true of the result.
  int status;
  // The refusal message alone. The end-to-end cases show that vrix prints it after "vrix: " and
  // ends it with a line feed.
  std::string line;
  // Left as nullptr for refused cases, since it is only called when status is 0.
  std::function<bool(const Settings&)> holds;
};

// Each row resolves one set of flags and variables and checks either the resolved fields or the
// exact refusal. Flags are refused with 64 and variables with 78. Out-of-range numbers for
// VRIX_STALL_TIMEOUT, VRIX_MAX_REPLY_BYTES and VRIX_REQUEST_TIMEOUT beside --timeout use a shorter
// wording than text that is not a number.
TEST(SettingsResolve, FlagsVariablesAndDefaultsGoodAndBad) {
  // Provides a real file for the accepted --ca-file cases, and a folder path that --ca-file must
  // refuse.
  vrixtest::TempDir dir;
  // Holds only the opening line of a PEM block. The rows still expect both --ca-file and
  // VRIX_CA_FILE to accept this path.
  const std::string pem = dir.WriteFile("ca.pem", "-----BEGIN CERTIFICATE-----\n");
  // Checks both where a setting came from and the raw text recorded for it. For a default, that
  // text is empty.
  const auto origin = [](const Settings& s, SettingId id, SettingSource source,
                         const std::string& text) {
    return s.Origin(id).source == source && s.Origin(id).text == text;
  };
  // Limits worth knowing: 604800 is 7 × 86400 seconds (one week) and 31622400 is 366 × 86400 (a
  // leap year). The reply ceiling of 4294967296 is 2^32. A value with a line feed is echoed as
  // \x0a, so the message stays on one line.
  const ResolveCase cases[] = {
      // Defaults, and an empty variable counts as unset.
      {"defaults", {}, {{"VRIX_JOBS", ""}, {"VRIX_CA_FILE", ""}}, 0, "",
       [&](const Settings& s) {
         // The defaults: 16 jobs, 10 retries and no rate limit. Request and connect time-outs are
         // 600 s, the stall time-out is 120 s, and the reply ceiling is 32u << 20 = 33554432
         // bytes.
         return s.jobs == 16 && s.retries == 10 && s.tps_limit == 0 && !s.timeout_given &&
                s.client.request_timeout_seconds == 600 && s.client.connect_timeout_seconds == 600 &&
                s.client.stall_timeout_seconds == 120 && s.client.max_reply_bytes == (32u << 20) &&
                s.client.api_host.empty() && s.client.ca_file.empty() && !s.json && !s.quiet &&
                s.progress == ProgressMode::kAuto && s.config_path.empty() &&
                s.bucket.empty() && origin(s, SettingId::kJobs, SettingSource::kDefault, "");
       }},

      // Every flag with a usable value.
      {"--config", {{SettingId::kConfig, "/etc/vrix.ini"}}, {}, 0, "",
       [](const Settings& s) { return s.config_path == "/etc/vrix.ini"; }},
      {"--api-host", {{SettingId::kApiHost, "https://[::1]:8443"}}, {}, 0, "",
       [&](const Settings& s) {
         // A bracketed IPv6 literal with a scheme and port is accepted. Both the value and its
         // origin keep the text exactly as given.
         return s.client.api_host == "https://[::1]:8443" &&
                origin(s, SettingId::kApiHost, SettingSource::kFlag, "https://[::1]:8443");
       }},
      {"--download-host", {{SettingId::kDownloadHost, "dl.example.com:8080"}}, {}, 0, "",
       [](const Settings& s) { return s.client.download_host == "dl.example.com:8080"; }},
      {"--ca-file", {{SettingId::kCaFile, pem}}, {}, 0, "",
       [&](const Settings& s) { return s.client.ca_file == pem; }},
      {"--jobs at the top", {{SettingId::kJobs, "256"}}, {}, 0, "",
       [](const Settings& s) { return s.jobs == 256; }},
      {"--retries at the bottom", {{SettingId::kRetries, "0"}}, {}, 0, "",
       [](const Settings& s) { return s.retries == 0; }},
      {"--tps-limit", {{SettingId::kTpsLimit, "0.5"}}, {}, 0, "",
       [](const Settings& s) { return s.tps_limit == 0.5; }},
      {"--timeout bounds the request and its connection", {{SettingId::kTimeout, "30"}}, {}, 0, "",
       [](const Settings& s) {
         // One --timeout of 30 sets both the request and the connect time-out to 30. It also marks
         // the time-out as given, which no variable-only row does.
         return s.timeout_given && s.timeout_seconds == 30 &&
                s.client.request_timeout_seconds == 30 && s.client.connect_timeout_seconds == 30;
       }},
      {"--json", {{SettingId::kJson, "1"}}, {}, 0, "", [](const Settings& s) { return s.json; }},
      {"--no-progress", {{SettingId::kProgress, "0"}}, {}, 0, "",
       [](const Settings& s) { return s.progress == ProgressMode::kOff; }},
      {"--quiet", {{SettingId::kQuiet, "1"}}, {}, 0, "", [](const Settings& s) { return s.quiet; }},
      {"--bucket", {{SettingId::kBucket, "b1"}}, {}, 0, "",
       [](const Settings& s) { return s.bucket == "b1"; }},

      // Every variable with a usable value.
      {"variables",
       {},
       {{"VRIX_CONFIG", "/c.ini"}, {"VRIX_API_HOST", "127.0.0.1:9"}, {"VRIX_DOWNLOAD_HOST", "HTTPS://dl"},
        {"VRIX_CA_FILE", pem}, {"VRIX_JOBS", "8"}, {"VRIX_RETRIES", "100"}, {"VRIX_TPS_LIMIT", "1e3"},
        {"VRIX_JSON", "yes"}, {"VRIX_PROGRESS", "on"}, {"VRIX_QUIET", "true"}, {"VRIX_BUCKET", "b2"},
        {"VRIX_REQUEST_TIMEOUT", "45"}, {"VRIX_STALL_TIMEOUT", "7"}, {"VRIX_MAX_REPLY_BYTES", "1024"}},
       0, "",
       [&](const Settings& s) {
         return s.config_path == "/c.ini" && s.client.api_host == "127.0.0.1:9" &&
                s.client.download_host == "HTTPS://dl" && s.client.ca_file == pem && s.jobs == 8 &&
                s.retries == 100 && s.tps_limit == 1000 && s.json && s.quiet &&
                s.progress == ProgressMode::kOn && s.bucket == "b2" && !s.timeout_given &&
                s.client.request_timeout_seconds == 45 && s.client.stall_timeout_seconds == 7 &&
                s.client.max_reply_bytes == 1024 &&
                origin(s, SettingId::kJobs, SettingSource::kEnvironment, "8") &&
                origin(s, SettingId::kStallTimeout, SettingSource::kEnvironment, "7");
       }},
      {"VRIX_TIMEOUT", {}, {{"VRIX_TIMEOUT", "20"}, {"VRIX_REQUEST_TIMEOUT", "45"}}, 0, "",
       [](const Settings& s) { return s.timeout_given && s.client.request_timeout_seconds == 20; }},

      // A flag wins over its variable, and that variable is not even read.
      {"flag over variable", {{SettingId::kJobs, "3"}}, {{"VRIX_JOBS", "8"}}, 0, "",
       [&](const Settings& s) {
         // The origin must say kFlag with text "3". This shows that the variable's 8 played no
         // part.
         return s.jobs == 3 && origin(s, SettingId::kJobs, SettingSource::kFlag, "3");
       }},
      {"good --api-host over a bad variable", {{SettingId::kApiHost, "127.0.0.1:1"}},
       {{"VRIX_API_HOST", "http://exa mple"}}, 0, "",
       [](const Settings& s) { return s.client.api_host == "127.0.0.1:1"; }},
      {"good --ca-file over a bad variable", {{SettingId::kCaFile, pem}},
       {{"VRIX_CA_FILE", "/nonexistent"}}, 0, "",
       [&](const Settings& s) { return s.client.ca_file == pem; }},
      {"--no-progress over VRIX_PROGRESS", {{SettingId::kProgress, "0"}}, {{"VRIX_PROGRESS", "1"}}, 0,
       "", [](const Settings& s) { return s.progress == ProgressMode::kOff; }},
      {"--timeout over VRIX_REQUEST_TIMEOUT", {{SettingId::kTimeout, "30"}},
       {{"VRIX_REQUEST_TIMEOUT", "45"}, {"VRIX_TIMEOUT", "20"}}, 0, "",
       [](const Settings& s) { return s.client.request_timeout_seconds == 30; }},

      // Unusable values from a flag: a usage error naming the flag.
      {"--ca-file missing", {{SettingId::kCaFile, "/nonexistent"}}, {}, 64,
       "--ca-file must name a readable PEM file, not [/nonexistent]", nullptr},
      {"--ca-file a folder", {{SettingId::kCaFile, dir.path()}}, {}, 64,
       "--ca-file must name a readable PEM file, not [" + dir.path() + "]", nullptr},
      {"--api-host with a blank", {{SettingId::kApiHost, "http://exa mple"}}, {}, 64,
       "--api-host must be [http:// or https://]host[:port], not [http://exa mple]: the host is not "
       "a host name or IPv4 address",
       nullptr},
      {"--download-host with a path", {{SettingId::kDownloadHost, "dl.example.com/x"}}, {}, 64,
       "--download-host must be [http:// or https://]host[:port], not [dl.example.com/x]: the host "
       "is not a host name or IPv4 address",
       nullptr},
      {"--jobs 0", {{SettingId::kJobs, "0"}}, {}, 64,
       "--jobs must be a whole number from 1 to 256, not [0]", nullptr},
      {"--jobs 257", {{SettingId::kJobs, "257"}}, {}, 64,
       "--jobs must be a whole number from 1 to 256, not [257]", nullptr},
      {"--jobs beyond any int", {{SettingId::kJobs, "99999999999999999999"}}, {}, 64,
       "--jobs must be a whole number from 1 to 256, not [99999999999999999999]", nullptr},
      {"--jobs empty", {{SettingId::kJobs, ""}}, {}, 64,
       "--jobs must be a whole number from 1 to 256, not []", nullptr},
      {"--jobs with a line feed", {{SettingId::kJobs, "4\n"}}, {}, 64,
       "--jobs must be a whole number from 1 to 256, not [4\\x0a]", nullptr},
      {"--retries -1", {{SettingId::kRetries, "-1"}}, {}, 64,
       "--retries must be a whole number from 0 to 100, not [-1]", nullptr},
      {"--retries 101", {{SettingId::kRetries, "101"}}, {}, 64,
       "--retries must be a whole number from 0 to 100, not [101]", nullptr},
      {"--tps-limit above", {{SettingId::kTpsLimit, "1e10"}}, {}, 64,
       "--tps-limit must be a number of requests per second from 0 (no limit) to 1e9, not [1e10]",
       nullptr},
      {"--tps-limit nan", {{SettingId::kTpsLimit, "nan"}}, {}, 64,
       "--tps-limit must be a number of requests per second from 0 (no limit) to 1e9, not [nan]",
       nullptr},
      {"--tps-limit hexadecimal", {{SettingId::kTpsLimit, "0x10"}}, {}, 64,
       "--tps-limit must be a number of requests per second from 0 (no limit) to 1e9, not [0x10]",
       nullptr},
      {"--timeout 0", {{SettingId::kTimeout, "0"}}, {}, 64,
       "--timeout must be a whole number of seconds from 1 to 604800, not [0]", nullptr},
      {"--timeout above a week", {{SettingId::kTimeout, "604801"}}, {}, 64,
       "--timeout must be a whole number of seconds from 1 to 604800, not [604801]", nullptr},

      // Unusable variables: a configuration error naming the variable.
      {"VRIX_CA_FILE missing", {}, {{"VRIX_CA_FILE", "/nonexistent"}}, 78,
       "VRIX_CA_FILE must name a readable PEM file, not [/nonexistent]", nullptr},
      {"VRIX_API_HOST with a blank", {}, {{"VRIX_API_HOST", "http://exa mple"}}, 78,
       "VRIX_API_HOST must be [http:// or https://]host[:port], not [http://exa mple]: the host is "
       "not a host name or IPv4 address",
       nullptr},
      {"VRIX_DOWNLOAD_HOST of another scheme", {}, {{"VRIX_DOWNLOAD_HOST", "ftp://dl"}}, 78,
       "VRIX_DOWNLOAD_HOST must be [http:// or https://]host[:port], not [ftp://dl]: the scheme is "
       "neither http nor https",
       nullptr},
      {"VRIX_JOBS 257", {}, {{"VRIX_JOBS", "257"}}, 78,
       "VRIX_JOBS must be a whole number from 1 to 256, not [257]", nullptr},
      {"VRIX_RETRIES 101", {}, {{"VRIX_RETRIES", "101"}}, 78,
       "VRIX_RETRIES must be a whole number from 0 to 100, not [101]", nullptr},
      {"VRIX_TPS_LIMIT negative", {}, {{"VRIX_TPS_LIMIT", "-1"}}, 78,
       "VRIX_TPS_LIMIT must be a number of requests per second from 0 (no limit) to 1e9, not [-1]",
       nullptr},
      {"VRIX_TIMEOUT 0", {}, {{"VRIX_TIMEOUT", "0"}}, 78,
       "VRIX_TIMEOUT must be a whole number of seconds from 1 to 604800, not [0]", nullptr},
      {"VRIX_JSON", {}, {{"VRIX_JSON", "maybe"}}, 78,
       "VRIX_JSON must be 1 or 0 (or true, yes, on; false, no, off), not [maybe]", nullptr},
      {"VRIX_PROGRESS", {}, {{"VRIX_PROGRESS", "2"}}, 78,
       "VRIX_PROGRESS must be 1 or 0 (or true, yes, on; false, no, off), not [2]", nullptr},
      {"VRIX_QUIET", {}, {{"VRIX_QUIET", "-"}}, 78,
       "VRIX_QUIET must be 1 or 0 (or true, yes, on; false, no, off), not [-]", nullptr},
      {"VRIX_REQUEST_TIMEOUT not a number", {}, {{"VRIX_REQUEST_TIMEOUT", "1m"}}, 78,
       "VRIX_REQUEST_TIMEOUT must be a whole number of seconds from 1 to 31622400, not [1m]", nullptr},
      {"VRIX_STALL_TIMEOUT above a year", {}, {{"VRIX_STALL_TIMEOUT", "31622401"}}, 78,
       "VRIX_STALL_TIMEOUT must be from 1 to 31622400 seconds, not 31622401", nullptr},
      {"VRIX_MAX_REPLY_BYTES 0", {}, {{"VRIX_MAX_REPLY_BYTES", "0"}}, 78,
       "VRIX_MAX_REPLY_BYTES must be from 1 to 4294967296, not 0", nullptr},
      // --timeout replaces the request time-out, yet a bad variable for it is
      // still refused rather than silently dropped.
      {"VRIX_REQUEST_TIMEOUT 0 beside --timeout", {{SettingId::kTimeout, "30"}},
       {{"VRIX_REQUEST_TIMEOUT", "0"}}, 78,
       "VRIX_REQUEST_TIMEOUT must be from 1 to 31622400 seconds, not 0", nullptr},
  };
  // An ASSERT inside this loop returns from the whole test. A broken row therefore hides every row
  // after it.
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Flags are fresh for each case, so no value carries over from the row before.
    vrixcli::GlobalFlags flags;
    for (const auto& [id, text] : c.flags) flags.Set(id, text);
    Settings s;
    vrixcli::SettingsError error;
    // Returns false on refusal and fills `error` with the message and exit status. On success it
    // fills `s`.
    const bool ok = vrixcli::ResolveSettings(flags, LookupIn(c.env), &s, &error);
    if (c.status == 0) {
      // The message is printed so an unexpected refusal shows its reason.
      ASSERT_TRUE(ok) << error.message;
      EXPECT_TRUE(c.holds(s));
    } else {
      ASSERT_FALSE(ok);
      EXPECT_EQ(error.exit_status, c.status);
      // Compares the whole line, not a fragment, so any change to wording, brackets or escaping
      // fails here.
      EXPECT_EQ(error.message, c.line);
    }
  }
}

// Walks ids 0 to kSettingCount - 1. The static_cast assumes the enum is numbered contiguously from
// zero, and each row must carry back the id it was looked up by.
TEST(SettingsTable, OneRowPerSettingWithItsOwnFlagAndVariable) {
  std::set<std::string> names;
  for (std::size_t i = 0; i < vrixcli::kSettingCount; ++i) {
    const auto id = static_cast<SettingId>(i);
    SCOPED_TRACE(i);
    const vrixcli::SettingRow& row = vrixcli::RowOf(id);
    EXPECT_EQ(row.id, id);
    // Every setting needs a variable, while a flag may be absent.
    ASSERT_NE(row.variable, nullptr);
    // Flags and variables share one set, so a name repeated anywhere in the table, even between a
    // flag and a variable, makes insert return false.
    EXPECT_TRUE(names.insert(row.variable).second) << row.variable;
    if (row.flag != nullptr) {
      EXPECT_TRUE(names.insert(row.flag).second) << row.flag;
    }
  }
  // Together with the walk above, this rules out rows beyond the enumerated ids.
  EXPECT_EQ(vrixcli::SettingTable().size(), vrixcli::kSettingCount);
}

// ---- vrix in-process against the emulator -----------------------------------

struct RunResult {
  // Stays -1 if RunVrix never returned a status.
  int status = -1;
  std::string out;
  std::string err;
  std::uint64_t requests = 0;  // what the emulator received during the run
};

// Gives each test its own bucket, named after the test, plus a config file and a readable PEM in a
// private temp folder. The emulator from Emu() is shared across tests.
class SettingsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    bucket_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    Emu().AddBucket(bucket_);
    // The config written here names this test's bucket, so `stat /` runs against it.
    conf_ = WriteConfig(dir_, bucket_);
    pem_ = dir_.WriteFile("ca.pem", "-----BEGIN CERTIFICATE-----\n");
  }

  // vrix --config CONF ARGS... stat /, the hosts pointing at the emulator
  // unless `env` says otherwise.
  RunResult Run(std::vector<std::string> args, const Env& overrides) {
    // The hosts default to the emulator, so a case with no overrides reaches it. An override with
    // the same key replaces the default.
    Env env = {{"VRIX_API_HOST", Emu().HostPort()}, {"VRIX_DOWNLOAD_HOST", Emu().HostPort()}};
    for (const auto& [k, v] : overrides) env[k] = v;
    // --config goes first and `stat /` goes last, so each case's args sit between them as global
    // options.
    args.insert(args.begin(), {"--config", conf_});
    args.insert(args.end(), {"stat", "/"});
    // Placeholders are swapped here because the emulator's address and the PEM path are only known
    // at run time.
    for (auto& a : args) {
      if (a == "@EMU") a = Emu().HostPort();
      if (a == "@PEM") a = pem_;
    }
    std::ostringstream out, err;
    // The descriptor handed to Io is /dev/null, opened write-only and closed after the run. The
    // help test passes -1 in this place.
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    vrixcli::Io io{out, err, null_fd, false};
    RunResult r;
    // The emulator's count is cumulative, so only the difference taken around RunVrix counts as
    // this run's requests.
    const std::uint64_t before = Emu().RequestCount();
    r.status = vrixcli::RunVrix(args, LookupIn(env), io);
    r.requests = Emu().RequestCount() - before;
    ::close(null_fd);
    r.out = out.str();
    r.err = err.str();
    return r;
  }

  vrixtest::TempDir dir_;
  std::string bucket_;
  std::string conf_;
  std::string pem_;
};

struct EndToEndCase {
  const char* name;
  // A placeholder is replaced wherever it appears in the list, flag value or not.
  std::vector<std::string> args;  // "@EMU": the emulator's host, "@PEM": a readable file
  Env env;
  // 0 means the run must succeed. Otherwise it is the exact exit status expected.
  int status;
  std::string err;  // the whole of standard error
  // A fragment that must appear in standard output on success. It is not checked for refused runs.
  const char* out_has;
};

// Runs vrix in-process for each case. A refused value must end the run with the status of its
// source, print one line, and send nothing. A usable value must reach the emulator and print its
// result.
TEST_F(SettingsEndToEnd, ARefusedValueStopsTheRunBeforeAnyRequest) {
  const std::string not_pem = "--ca-file must name a readable PEM file, not [/nonexistent]";
  // Begins with a space, because the flag or variable name is prepended per case.
  const std::string bad_host =
      " must be [http:// or https://]host[:port], not [http://exa mple]: the host is not a host "
      "name or IPv4 address";
  // The "bad then good" and "good then bad" --api-host rows show that only the last occurrence of
  // a repeated flag is checked.
  const EndToEndCase cases[] = {
      // Usable values reach the service.
      {"usable flags", {"--jobs", "4", "--timeout", "30", "--tps-limit", "100", "--ca-file", "@PEM"}, {},
       0, "", "type: dir"},
      {"--json", {"--json"}, {}, 0, "", "{"},

      // A bad flag: exit 64, one line, nothing sent.
      {"--ca-file", {"--ca-file", "/nonexistent"}, {}, 64, "vrix: " + not_pem + "\n", ""},
      {"--api-host", {"--api-host", "http://exa mple"}, {}, 64, "vrix: --api-host" + bad_host + "\n", ""},
      {"--download-host, though stat needs only the API host", {"--download-host", "http://exa mple"},
       {}, 64, "vrix: --download-host" + bad_host + "\n", ""},
      {"--timeout", {"--timeout", "0"}, {}, 64,
       "vrix: --timeout must be a whole number of seconds from 1 to 604800, not [0]\n", ""},
      {"--retries", {"--retries", "101"}, {}, 64,
       "vrix: --retries must be a whole number from 0 to 100, not [101]\n", ""},
      {"--tps-limit", {"--tps-limit", "-1"}, {}, 64,
       "vrix: --tps-limit must be a number of requests per second from 0 (no limit) to 1e9, not [-1]\n",
       ""},

      // A bad variable: exit 78, one line, nothing sent.
      {"VRIX_CA_FILE", {}, {{"VRIX_CA_FILE", "/nonexistent"}}, 78,
       "vrix: VRIX_CA_FILE must name a readable PEM file, not [/nonexistent]\n", ""},
      {"VRIX_API_HOST", {}, {{"VRIX_API_HOST", "http://exa mple"}}, 78,
       "vrix: VRIX_API_HOST" + bad_host + "\n", ""},
      {"VRIX_STALL_TIMEOUT", {}, {{"VRIX_STALL_TIMEOUT", "abc"}}, 78,
       "vrix: VRIX_STALL_TIMEOUT must be a whole number of seconds from 1 to 31622400, not [abc]\n",
       ""},

      // The last of a repeated option counts.
      {"bad then good --api-host", {"--api-host", "http://exa mple", "--api-host", "@EMU"}, {}, 0, "",
       "type: dir"},
      {"good then bad --api-host", {"--api-host", "@EMU", "--api-host", "http://exa mple"}, {}, 64,
       "vrix: --api-host" + bad_host + "\n", ""},

      // A flag wins over its variable: the variable's bad value is not read.
      {"--api-host over VRIX_API_HOST", {"--api-host", "@EMU"}, {{"VRIX_API_HOST", "http://exa mple"}},
       0, "", "type: dir"},
      {"--ca-file over VRIX_CA_FILE", {"--ca-file", "@PEM"}, {{"VRIX_CA_FILE", "/nonexistent"}}, 0, "",
       "type: dir"},
      {"--json over VRIX_JSON", {"--json"}, {{"VRIX_JSON", "maybe"}}, 0, "", "{"},
      {"--progress over VRIX_PROGRESS", {"--progress"}, {{"VRIX_PROGRESS", "2"}}, 0, "", "type: dir"},
      {"--no-progress over VRIX_PROGRESS", {"--no-progress"}, {{"VRIX_PROGRESS", "2"}}, 0, "",
       "type: dir"},
      {"-q over VRIX_QUIET", {"-q"}, {{"VRIX_QUIET", "-"}}, 0, "", "type: dir"},
      {"--quiet over VRIX_QUIET", {"--quiet"}, {{"VRIX_QUIET", "-"}}, 0, "", "type: dir"},
      {"--timeout over VRIX_TIMEOUT", {"--timeout", "5"}, {{"VRIX_TIMEOUT", "0"}}, 0, "", "type: dir"},
      // ... while a bad flag is refused whatever its variable holds.
      {"bad --jobs over good VRIX_JOBS", {"--jobs", "0"}, {{"VRIX_JOBS", "4"}}, 64,
       "vrix: --jobs must be a whole number from 1 to 256, not [0]\n", ""},
  };
  // EXPECT, not ASSERT, so every case runs even after one fails.
  for (const EndToEndCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is a separate run against the fixture's one bucket and config.
    RunResult r = Run(c.args, c.env);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      // A nonzero count shows the run got past settings and talked to the emulator.
      EXPECT_GT(r.requests, 0u) << "the service saw the run";
      EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
    } else {
      // Zero requests shows the refusal came before any connection was attempted.
      EXPECT_EQ(r.requests, 0u) << "nothing may reach the service";
      // Exact equality means standard error holds "vrix: ", the message and one line feed, with
      // nothing else.
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.out, "");
    }
  }
}

// Renders `help globals` with no variables set. It checks that each flag's entry tags its variable
// in brackets, and that a footer after "Environment" lists every variable, including those without
// a flag.
TEST(SettingsHelp, EveryFlagShowsItsVariableAndTheFooterListsEveryVariable) {
  std::ostringstream out, err;
  vrixcli::Io io{out, err, -1, false};
  Env env;
  ASSERT_EQ(vrixcli::RunVrix({"help", "globals"}, LookupIn(env), io), 0);
  const std::string help = out.str();
  // The flag as help prints it, including its argument name, paired with its variable.
  const std::pair<const char*, const char*> flags[] = {
      {"--config FILE", "VRIX_CONFIG"},      {"--api-host HOST", "VRIX_API_HOST"},
      {"--download-host HOST", "VRIX_DOWNLOAD_HOST"}, {"--ca-file FILE", "VRIX_CA_FILE"},
      {"--jobs N", "VRIX_JOBS"},             {"--retries N", "VRIX_RETRIES"},
      {"--tps-limit RATE", "VRIX_TPS_LIMIT"}, {"--timeout SECONDS", "VRIX_TIMEOUT"},
      {"--json", "VRIX_JSON"},               {"--progress", "VRIX_PROGRESS"},
      {"-q, --quiet", "VRIX_QUIET"},          {"--bucket NAME", "VRIX_BUCKET"},
  };
  for (const auto& [flag, variable] : flags) {
    SCOPED_TRACE(flag);
    // The option's entry runs to the next line that starts a new option.
    const std::size_t at = help.find(std::string("  ") + flag + " ");
    ASSERT_NE(at, std::string::npos) << help;
    // When no later option follows, `end` is npos and substr clamps to the end of the text, so the
    // last entry runs to the end of the help.
    const std::size_t end = help.find("\n  -", at + 1);
    const std::string entry = help.substr(at, end - at);
    // The variable must appear within this flag's own entry, not merely somewhere in the help.
    EXPECT_NE(entry.find(std::string("[") + variable + "]"), std::string::npos) << entry;
  }
  // The search for each variable starts here, so its mention in a flag entry above does not count.
  const std::size_t footer = help.find("Environment");
  ASSERT_NE(footer, std::string::npos);
  for (const char* variable :
       {"VRIX_CONFIG", "VRIX_API_HOST", "VRIX_DOWNLOAD_HOST", "VRIX_CA_FILE", "VRIX_JOBS",
        "VRIX_RETRIES", "VRIX_TPS_LIMIT", "VRIX_TIMEOUT", "VRIX_JSON", "VRIX_PROGRESS", "VRIX_QUIET",
        "VRIX_BUCKET", "VRIX_REQUEST_TIMEOUT", "VRIX_STALL_TIMEOUT", "VRIX_MAX_REPLY_BYTES"}) {
    // Each variable must start an indented footer line and be followed by a space. A prefix of a
    // longer name therefore does not count.
    EXPECT_NE(help.find(std::string("\n  ") + variable + " ", footer), std::string::npos) << variable;
  }
  // The help shows the same default of 16 jobs that resolution gives, right before the variable
  // tag.
  EXPECT_NE(help.find("(default: 16) [VRIX_JOBS]"), std::string::npos);
}

}  // namespace
}  // namespace clitest

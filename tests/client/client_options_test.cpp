// The client's settings: the VRIX_* variables read into ClientOptions, and
// the checks a value built in code must pass.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "temp_dir.h"
#include "vrixsdk/client_options.h"

namespace {

using vrixsdk::ClientOptions;
using Env = std::map<std::string, std::string>;

// Adapts a map to the lookup callback that ClientOptionsFromEnvironment takes: a name missing from
// the map reads as unset (nullptr), and a present name reads as its value. The lambda keeps a
// reference to env, so the map must outlive every call made through the returned lookup.
vrixsdk::EnvLookup LookupIn(const Env& env) {
  return [&env](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
}

TEST(ClientOptionsTest, UnsetOrEmptyVariablesGiveTheDefaults) {
  // Runs twice, once with nothing set and once with every variable set to the empty string. Both
  // runs must give the same defaults, so an empty value counts as unset.
  for (const Env& env : {Env{}, Env{{"VRIX_API_HOST", ""}, {"VRIX_DOWNLOAD_HOST", ""},
                                    {"VRIX_CA_FILE", ""}, {"VRIX_REQUEST_TIMEOUT", ""},
                                    {"VRIX_STALL_TIMEOUT", ""}, {"VRIX_MAX_REPLY_BYTES", ""}}}) {
    SCOPED_TRACE(env.size());
    ClientOptions o;
    o.request_timeout_seconds = 1;  // overwritten, not merged
    // Error starts as "stale", so the check below proves that a successful read clears it rather
    // than leaving it untouched.
    std::string error = "stale";
    ASSERT_TRUE(vrixsdk::ClientOptionsFromEnvironment(LookupIn(env), &o, &error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(o.api_host, "");
    EXPECT_EQ(o.download_host, "");
    EXPECT_EQ(o.ca_file, "");
    EXPECT_EQ(o.request_timeout_seconds, 600);
    EXPECT_EQ(o.stall_timeout_seconds, 120);
    // 32u << 20 is 32 × 1048576 = 33554432 bytes.
    EXPECT_EQ(o.max_reply_bytes, 32u << 20);
    // No VRIX_ variable in this list sets connect_timeout_seconds, yet its default is checked here
    // as well.
    EXPECT_EQ(o.connect_timeout_seconds, 600);
  }
}

TEST(ClientOptionsTest, HostSettings) {
  struct Case {
    std::string value;
    bool ok;
  } cases[] = {
      {"api.example.com", true},
      {"127.0.0.1:8080", true},
      {"http://127.0.0.1:1", true},
      {"https://dl.example.com:443", true},
      {"HTTPS://Upper.Example", true},
      {"[::1]:9000", true},
      {"https://[2001:db8::1]", true},
      {"under_score.example", true},
      {"localhost:65535", true},
      {"host:1/evil?x=", false},
      {"host#f", false},
      {"user@host", false},
      {"host/path", false},
      {"host?q", false},
      {"a host", false},
      {"host\n", false},
      {"ho\x7fst", false},
      {"ftp://host", false},
      {"http://", false},
      {"host:", false},
      {"host:0", false},
      {"host:65536", false},
      {"host:+80", false},
      {"[::1", false},
      {"[not-v6]:80", false},
      {"::1", false},
      {"1.2.3", false},
      {"999.1.1.1", false},
      {"a..b", false},
      {".example", false},
      {"http://http://host", false},
  };
  // Each value is tried under both variables. It is then also set directly in code, so
  // ValidateClientOptions must agree with the environment parser case by case.
  for (const Case& c : cases) {
    for (const char* name : {"VRIX_API_HOST", "VRIX_DOWNLOAD_HOST"}) {
      SCOPED_TRACE(std::string(name) + "=" + c.value);
      const Env env = {{name, c.value}};
      ClientOptions o;
      std::string error;
      EXPECT_EQ(vrixsdk::ClientOptionsFromEnvironment(LookupIn(env), &o, &error), c.ok) << error;
      const std::string& field =
          std::string(name) == "VRIX_API_HOST" ? o.api_host : o.download_host;
      if (c.ok) {
        EXPECT_EQ(field, c.value);
        EXPECT_EQ(error, "");
      } else {
        EXPECT_EQ(field, "");  // the default stays
        // rfind(prefix, 0) == 0 only checks that the message starts with this prefix; the rest of
        // the message is left free.
        EXPECT_EQ(error.rfind(std::string(name) + " must be [http:// or https://]host[:port]", 0), 0u)
            << error;
        // One line, whatever the value held.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(error.find('\0'), std::string::npos);
      }
      // A value built in code passes the same checks.
      ClientOptions coded;
      (std::string(name) == "VRIX_API_HOST" ? coded.api_host : coded.download_host) = c.value;
      std::string why;
      EXPECT_EQ(vrixsdk::ValidateClientOptions(coded, &why), c.ok) << why;
    }
  }
}

// The expected field is read only when ok holds, and refused rows carry 0 there. The accepted and
// refused edges pin the caps: 31622400 passes and 31622401 fails, which is 366 × 86400 seconds,
// while 4294967296 (2^32) is the top reply cap.
TEST(ClientOptionsTest, NumbersAreWholeAndInRange) {
  struct Case {
    const char* name;
    std::string value;
    bool ok;
    unsigned long long expected;
  } cases[] = {
      {"VRIX_STALL_TIMEOUT", "1", true, 1},
      {"VRIX_STALL_TIMEOUT", "30", true, 30},
      {"VRIX_STALL_TIMEOUT", "31622400", true, 31622400},
      {"VRIX_STALL_TIMEOUT", "31622401", false, 0},
      {"VRIX_STALL_TIMEOUT", "abc", false, 0},
      {"VRIX_STALL_TIMEOUT", "0", false, 0},
      {"VRIX_STALL_TIMEOUT", "-1", false, 0},
      {"VRIX_STALL_TIMEOUT", "+5", false, 0},
      {"VRIX_STALL_TIMEOUT", " 5", false, 0},
      {"VRIX_STALL_TIMEOUT", "1.5", false, 0},
      {"VRIX_STALL_TIMEOUT", "99999999999999999999999", false, 0},
      {"VRIX_REQUEST_TIMEOUT", "2", true, 2},
      {"VRIX_REQUEST_TIMEOUT", "5s", false, 0},
      {"VRIX_REQUEST_TIMEOUT", "0", false, 0},
      {"VRIX_MAX_REPLY_BYTES", "1", true, 1},
      {"VRIX_MAX_REPLY_BYTES", "1048576", true, 1048576},
      {"VRIX_MAX_REPLY_BYTES", "4294967296", true, 4294967296ULL},
      {"VRIX_MAX_REPLY_BYTES", "4294967297", false, 0},
      {"VRIX_MAX_REPLY_BYTES", "1M", false, 0},
      {"VRIX_MAX_REPLY_BYTES", "0", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    const Env env = {{c.name, c.value}};
    ClientOptions o;
    std::string error;
    ASSERT_EQ(vrixsdk::ClientOptionsFromEnvironment(LookupIn(env), &o, &error), c.ok);
    const std::string name = c.name;
    // Widens all three fields to unsigned long long, so one expected column serves both the
    // timeouts and the byte cap.
    const unsigned long long got =
        name == "VRIX_STALL_TIMEOUT"     ? static_cast<unsigned long long>(o.stall_timeout_seconds)
        : name == "VRIX_REQUEST_TIMEOUT" ? static_cast<unsigned long long>(o.request_timeout_seconds)
                                         : static_cast<unsigned long long>(o.max_reply_bytes);
    if (c.ok) {
      EXPECT_EQ(got, c.expected);
    } else {
      const char* unit = name == "VRIX_MAX_REPLY_BYTES" ? "bytes" : "seconds";
      const char* max = name == "VRIX_MAX_REPLY_BYTES" ? "4294967296" : "31622400";
      // The refusal text is fixed: name, unit, range, then the raw value in brackets. For example,
      // "5s" gives "VRIX_REQUEST_TIMEOUT must be a whole number of seconds from 1 to 31622400, not
      // [5s]".
      EXPECT_EQ(error, name + " must be a whole number of " + unit + " from 1 to " + max +
                           ", not [" + c.value + "]");
    }
  }
}

// The newline byte appears in the message as the four characters \x0a, so the text after it cannot
// pass as a separate line in a log.
TEST(ClientOptionsTest, ControlBytesInARefusedValueAreShownEscaped) {
  const Env env = {{"VRIX_STALL_TIMEOUT", "1\nfiles num : 999"}};
  ClientOptions o;
  std::string error;
  ASSERT_FALSE(vrixsdk::ClientOptionsFromEnvironment(LookupIn(env), &o, &error));
  EXPECT_EQ(error,
            "VRIX_STALL_TIMEOUT must be a whole number of seconds from 1 to 31622400, not "
            "[1\\x0afiles num : 999]");
}

TEST(ClientOptionsTest, CaFileMustBeAReadableFile) {
  vrixtest::TempDir dir;
  const std::string pem = dir.path() + "/ca.pem";
  // The file holds only a PEM header line, so what is checked is a readable regular file, not a
  // parsed certificate. The directory case shows that an existing, readable folder is still
  // refused.
  std::ofstream(pem) << "-----BEGIN CERTIFICATE-----\n";
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {{pem, true}, {dir.path() + "/missing.pem", false}, {dir.path(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Env env = {{"VRIX_CA_FILE", c.path}};
    ClientOptions o;
    std::string error;
    EXPECT_EQ(vrixsdk::ClientOptionsFromEnvironment(LookupIn(env), &o, &error), c.ok) << error;
    if (c.ok)
      EXPECT_EQ(o.ca_file, c.path);
    else
      EXPECT_EQ(error, "VRIX_CA_FILE must name a readable PEM file, not [" + c.path + "]");
  }
}

// The expected error names VRIX_DOWNLOAD_HOST rather than VRIX_STALL_TIMEOUT, so only the first
// refusal is reported. The API host and request timeout still take their values, and the refused
// stall timeout keeps its default of 120.
TEST(ClientOptionsTest, FirstBadVariableIsReportedAndTheGoodOnesStillApply) {
  const Env env = {{"VRIX_API_HOST", "good.example:81"},
                   {"VRIX_DOWNLOAD_HOST", "bad host"},
                   {"VRIX_STALL_TIMEOUT", "abc"},
                   {"VRIX_REQUEST_TIMEOUT", "7"}};
  ClientOptions o;
  std::string error;
  ASSERT_FALSE(vrixsdk::ClientOptionsFromEnvironment(LookupIn(env), &o, &error));
  EXPECT_EQ(error.rfind("VRIX_DOWNLOAD_HOST ", 0), 0u) << error;
  EXPECT_EQ(o.api_host, "good.example:81");
  EXPECT_EQ(o.request_timeout_seconds, 7);
  EXPECT_EQ(o.stall_timeout_seconds, 120);
}

TEST(ClientOptionsTest, ValuesBuiltInCodeAreChecked) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, since captureless lambdas convert to it.
    void (*change)(ClientOptions&);
    bool ok;
  } cases[] = {
      {"defaults", [](ClientOptions&) {}, true},
      {"connect 0 is libcurl's own", [](ClientOptions& o) { o.connect_timeout_seconds = 0; }, true},
      {"connect negative", [](ClientOptions& o) { o.connect_timeout_seconds = -1; }, false},
      {"request 0", [](ClientOptions& o) { o.request_timeout_seconds = 0; }, false},
      {"stall 0", [](ClientOptions& o) { o.stall_timeout_seconds = 0; }, false},
      {"stall beyond a year", [](ClientOptions& o) { o.stall_timeout_seconds = 31622401; }, false},
      {"reply cap 0", [](ClientOptions& o) { o.max_reply_bytes = 0; }, false},
      {"missing CA file", [](ClientOptions& o) { o.ca_file = "/nonexistent/ca.pem"; }, false},
      {"NUL in a host", [](ClientOptions& o) { o.api_host = std::string("ho\0st", 5); }, false},
      {"NUL after a port", [](ClientOptions& o) { o.download_host = std::string("h:1\0", 4); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClientOptions o;
    c.change(o);
    std::string error;
    EXPECT_EQ(vrixsdk::ValidateClientOptions(o, &error), c.ok);
    // Error must be empty exactly when validation passes, so every refusal carries a reason and a
    // pass leaves none. Note that connect 0 is accepted while request 0 is refused.
    EXPECT_EQ(error.empty(), c.ok) << error;
  }
}

}  // namespace

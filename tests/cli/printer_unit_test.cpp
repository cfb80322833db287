// The printer's pieces in-process: times against date(1), records against
// JsonCpp's reader, and the figure files' atomic write.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>
#include <json/json.h>

#include "printer.h"
#include "process.h"
#include "run_record.h"
#include "temp_dir.h"

namespace vrixcli {
namespace {

std::string Date(const std::string& tz, std::int64_t seconds, bool utc) {
  vrixtest::ProcessOptions options;
  options.env["TZ"] = tz;
  std::vector<std::string> argv{"/bin/date"};
  if (utc) argv.push_back("-u");
  argv.push_back("-d");
  argv.push_back("@" + std::to_string(seconds));
  argv.push_back(utc ? "+%Y-%m-%dT%H:%M:%SZ" : "+%Y-%m-%dT%H:%M:%S%:z");
  vrixtest::ProcessResult r = vrixtest::RunProcess(argv, options);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return r.out.substr(0, r.out.find('\n'));
}

// Sets TZ for this process for the life of the object.
class ZoneFor {
 public:
  explicit ZoneFor(const char* tz) {
    if (const char* was = std::getenv("TZ")) was_ = was;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ZoneFor() {
    if (was_.empty()) {
      ::unsetenv("TZ");
    } else {
      ::setenv("TZ", was_.c_str(), 1);
    }
    ::tzset();
  }

 private:
  std::string was_;
};

TEST(IsoTime, MatchesDateInZonesEitherSideOfUtc) {
  // Zones west and east of UTC, a half-hour one, and a summer-time rule.
  for (const char* tz : {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "XST-5:30", "NZST-12NZDT,M9.5.0,M4.1.0/3"}) {
    ZoneFor zone(tz);
    for (std::int64_t t : {std::int64_t{0}, std::int64_t{1797546837}, std::int64_t{1720000000},
                           std::int64_t{-86400 * 365}, std::int64_t{951782400}}) {
      SCOPED_TRACE(std::string(tz) + " @" + std::to_string(t));
      EXPECT_EQ(IsoTime(t, false), Date(tz, t, false));
      EXPECT_EQ(IsoTime(t, true), Date(tz, t, true));
    }
  }
}

TEST(IsoTime, ATimeBeyondTheCalendarIsItsNumber) {
  EXPECT_EQ(IsoTime(INT64_MAX, true), std::to_string(INT64_MAX));
  EXPECT_EQ(IsoTime(INT64_MIN, false), std::to_string(INT64_MIN));
}

TEST(Fields, ReadBackByJsonCppWhateverTheBytes) {
  const std::string name("a\"b\\c\n\x01\x7f\xff\xc3\xa9", 11);
  Fields f;
  f.Text("path", name)
      .Number("size", ByteCount{1} << 70)
      .Signed("neg", -5)
      .Fraction("seconds", 1.25)
      .Fraction("nan", 0.0 / 0.0)
      .Flag("dry_run", true)
      .Null("mtime")
      .Time("when", 0)
      .List("failed_dirs", {"/x/", name})
      .Group("meta", {{"k", "v"}, {name, "w"}})
      .Group("empty", {});
  const std::string json = f.Json();
  EXPECT_EQ(json.find(' '), std::string::npos) << json;
  Json::Value v;
  Json::CharReaderBuilder builder;
  builder["strictRoot"] = true;
  builder["failIfExtra"] = true;
  std::string errors;
  std::istringstream in(json);
  ASSERT_TRUE(Json::parseFromStream(builder, in, &v, &errors)) << json << errors;
  // The byte that is not UTF-8 reads back as its Latin-1 character.
  EXPECT_EQ(v["path"].asString(), std::string("a\"b\\c\n\x01\x7f\xc3\xbf\xc3\xa9", 12));
  EXPECT_EQ(v["size"].asDouble(), 1180591620717411303424.0);
  EXPECT_EQ(v["neg"].asInt(), -5);
  EXPECT_EQ(v["seconds"].asDouble(), 1.25);
  EXPECT_TRUE(v["nan"].isNull());
  EXPECT_TRUE(v["dry_run"].asBool());
  EXPECT_TRUE(v["mtime"].isNull());
  EXPECT_EQ(v["when"].asString(), "1970-01-01T00:00:00Z");
  EXPECT_EQ(v["failed_dirs"].size(), 2u);
  EXPECT_EQ(v["meta"]["k"].asString(), "v");
  EXPECT_FALSE(v.isMember("empty"));
  // Members stay in the order added (JsonCpp sorts its names; the text does not).
  EXPECT_LT(json.find("\"path\""), json.find("\"size\""));
  EXPECT_LT(json.find("\"size\""), json.find("\"meta\""));
  EXPECT_EQ(Fields().Json(), "{}");
}

TEST(WriteFileAtomically, ReplacesWholeOrLeavesTheOldFile) {
  vrixtest::TempDir dir;
  const std::string path = dir.WriteFile("m.prom", "old\n");
  std::string error;
  ASSERT_TRUE(WriteFileAtomically(path, "new\n", 0644, &error)) << error;
  EXPECT_EQ(vrixtest::ReadWholeFile(path), "new\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // A folder that is not there: refused, nothing written.
  EXPECT_FALSE(WriteFileAtomically(dir.path() + "/none/m.prom", "x", 0644, &error));
  EXPECT_NE(error.find("temporary"), std::string::npos) << error;
  // A destination that is a folder: the rename fails, the temporary file goes.
  ASSERT_EQ(::mkdir((dir.path() + "/sub").c_str(), 0755), 0);
  dir.WriteFile("sub/keep", "k");
  EXPECT_FALSE(WriteFileAtomically(dir.path() + "/sub", "x", 0644, &error));
  EXPECT_EQ(vrixtest::ReadWholeFile(dir.path() + "/sub/keep"), "k");
  vrixtest::ProcessResult left = vrixtest::RunProcess({"/bin/ls", "-A", dir.path()});
  EXPECT_EQ(left.out, "m.prom\nsub\n");
}

TEST(MetricsText, EveryFigureOnceWithHelpTypeAndLabel) {
  RunFigures f;
  f.command = "bucket rm";
  f.files = 3;
  f.bytes = 1ull << 40;
  f.exit_status = 2;
  const std::string text = MetricsText(f);
  for (const char* name : {"vrix_run_files", "vrix_run_bytes", "vrix_run_deletes",
                           "vrix_run_failures", "vrix_run_retries", "vrix_run_duration_seconds",
                           "vrix_run_exit_status", "vrix_run_start_time_seconds"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(text.find(std::string("# HELP ") + name + " "), std::string::npos);
    EXPECT_NE(text.find(std::string("# TYPE ") + name + " gauge\n"), std::string::npos);
    EXPECT_NE(text.find(std::string(name) + "{command=\"bucket rm\"} "), std::string::npos);
  }
  EXPECT_NE(text.find("vrix_run_bytes{command=\"bucket rm\"} 1099511627776\n"), std::string::npos);
  EXPECT_NE(text.find("vrix_run_exit_status{command=\"bucket rm\"} 2\n"), std::string::npos);
}

}  // namespace
}  // namespace vrixcli

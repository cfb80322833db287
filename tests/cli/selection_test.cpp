// The pieces of vrix that choose files and compare them, in-process: glob
// matching (against fnmatch(3) where their syntax meets), filter order,
// shards, the sync verdict and the summary line.
#include <fnmatch.h>

#include <cstdint>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "commands.h"
#include "mtime_attribute.h"
#include "path_filter.h"
#include "transfer_summary.h"
#include "vrixsdk/path_hash.h"

namespace vrixcli {
namespace {

// "*", "?" and bracket classes never match "/", while "**" does. An unclosed "[" and an escaped
// character stand for themselves, and a trailing "\" matches nothing.
TEST(GlobMatch, Table) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  };
  const Case cases[] = {
      {"*.txt", "a.txt", true},
      {"*.txt", "d/a.txt", false},  // "*" stops at "/"
      {"*/*.txt", "d/a.txt", true},
      {"**.txt", "d/e/a.txt", true},  // "**" crosses "/"
      {"**/*.txt", "a.txt", true},    // "**/" also matches nothing
      {"**/*.txt", "d/e/a.txt", true},
      {"**/*.txt", "d/e/a.txtx", false},
      {"d/**", "d/e/f", true},
      {"d/**", "x/e/f", false},
      {"d/**/f", "d/f", true},
      {"d/**/f", "d/e/g/f", true},
      {"d/**/f", "d/e/g/xf", false},
      {"a?c", "abc", true},
      {"a?c", "a/c", false},  // "?" is never "/"
      {"[ab]x", "bx", true},
      {"[!ab]x", "cx", true},
      {"[!ab]x", "ax", false},
      {"[^ab]x", "ax", false},
      {"[a-c]", "b", true},
      {"[a-c]", "d", false},
      {"[]]", "]", true},
      {"[[:digit:]]*", "7up", true},
      {"[[:digit:]]*", "up7", false},
      {"[!x]", "/", false},  // a class never takes "/"
      {"[ab", "[ab", true},  // unclosed: "[" stands for itself
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"x\\", "x\\", false},  // a trailing "\" matches nothing
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"***", "a/b", true},
      {"a*b*c*d", "aXbYcZd", true},
      {"a*b*c*d", "aXbYcZ/d", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.path);
    EXPECT_EQ(GlobMatch(c.pattern, c.path), c.match);
    // Where no "**" is involved, fnmatch with FNM_PATHNAME is the oracle.
    if (std::string(c.pattern).find("**") == std::string::npos) {
      // FNM_PATHNAME keeps fnmatch's wildcards from matching "/", as GlobMatch does. Rows with
      // "**" are skipped because fnmatch reads it as two single stars.
      EXPECT_EQ(::fnmatch(c.pattern, c.path, FNM_PATHNAME) == 0, c.match);
    }
  }
}

TEST(GlobMatch, LongInputsStayFast) {
  // A backtracking matcher takes exponential time here.
  const std::string path(4000, 'a');
  // Neither pattern can match, since the path holds no "b" or "c". Only the result is asserted, so
  // slowness would show only as this test's running time.
  EXPECT_FALSE(GlobMatch(std::string(40, '*') + "b" + std::string(40, '*') + "c", path));
  EXPECT_FALSE(GlobMatch("**a**a**a**a**a**a**a**b", path));
}

// Rules are tried in the order added, and the first whose pattern matches decides. When none
// matches, the path is taken only if there are no include rules.
TEST(PathFilter, FirstMatchDecides) {
  struct Case {
    const char* path;
    bool taken;
  };
  {
    SCOPED_TRACE("no rules take everything");
    PathFilter f;
    EXPECT_TRUE(f.Takes("any/thing"));
  }
  {
    SCOPED_TRACE("excludes only: the rest is taken");
    PathFilter f;
    f.Exclude("**/*.tmp");
    f.Exclude("cache/**");
    for (const Case& c : {Case{"a.txt", true}, Case{"x/y.tmp", false}, Case{"y.tmp", false},
                          Case{"cache/z", false}, Case{"cachex/z", true}}) {
      EXPECT_EQ(f.Takes(c.path), c.taken) << c.path;
    }
  }
  {
    SCOPED_TRACE("an include: what no rule matches is left out; order decides; a name "
                 "matches at any depth");
    PathFilter f;
    f.Exclude("keep/secret.txt");
    f.Include("keep/**");
    f.Include("*.txt");
    f.Exclude("*.txt");  // never reached for a top-level .txt
    for (const Case& c : {Case{"keep/a", true}, Case{"keep/secret.txt", false},
                          Case{"top.txt", true}, Case{"top.bin", false},
                          Case{"d/x.txt", true}}) {
      EXPECT_EQ(f.Takes(c.path), c.taken) << c.path;
    }
    // Describe lists the rules as flags in the order they were added.
    EXPECT_EQ(f.Describe(),
              "--exclude keep/secret.txt --include keep/** --include *.txt --exclude *.txt");
  }
}

TEST(Shard, Fnv1aVectors) {
  // The published FNV-1a 64 test values.
  EXPECT_EQ(vrixsdk::PathHash(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(vrixsdk::PathHash("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(vrixsdk::PathHash("foobar"), 0x85944171f73967e8ULL);
  // Bytes above 0x7f count as unsigned, whatever the sign of char.
  EXPECT_EQ(vrixsdk::PathHash("\xff"), vrixsdk::PathHashStep(vrixsdk::kPathHashStart, 0xff));
  // Folding in two pieces is hashing the whole.
  EXPECT_EQ(vrixsdk::PathHash("bar", vrixsdk::PathHash("foo")), vrixsdk::PathHash("foobar"));
  // This only compiles if PathHash is constexpr.
  static_assert(vrixsdk::PathHash("a") == 0xaf63dc4c8601ec8cULL, "usable at compile time");
}

// 500 paths spread over seven directories are offered to shards 0/4 through 3/4. A failed insert
// means a path went to two shards, and a final count of 500 means none was dropped. Each shard
// must take more than 62, half its even share of 125.
TEST(Shard, ShardsPartitionThePaths) {
  std::set<std::string> seen;
  const int kPaths = 500;
  for (std::uint64_t i = 0; i < 4; ++i) {
    Shard s;
    std::string error;
    ASSERT_TRUE(ParseShard(std::to_string(i) + "/4", &s, &error)) << error;
    int taken = 0;
    for (int p = 0; p < kPaths; ++p) {
      const std::string path = "d" + std::to_string(p % 7) + "/f" + std::to_string(p);
      if (!s.Takes(path)) continue;
      ++taken;
      EXPECT_TRUE(seen.insert(path).second) << path << " in two shards";
    }
    EXPECT_GT(taken, kPaths / 8) << "shard " << i << " takes far less than its share";
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kPaths));
}

TEST(Shard, ParseRefusesWhatIsNotIOfN) {
  for (const char* bad : {"", "1", "4/4", "5/4", "0/0", "-1/4", "1/-4", "a/4", "1/4x", "1 /4",
                          "/4", "1/", "99999999999999999999/2"}) {
    Shard s;
    std::string error;
    EXPECT_FALSE(ParseShard(bad, &s, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
  Shard s;
  std::string error;
  ASSERT_TRUE(ParseShard("3/4", &s, &error));
  // The index and count are stored as given, not normalised.
  EXPECT_EQ(s.index, 3u);
  EXPECT_EQ(s.count, 4u);
}

// A missing destination always differs. Different sizes differ even with size_only, and so does an
// unknown source size of -1. Times are compared only when both are known and size_only is off.
TEST(SyncDiffers, Table) {
  const std::int64_t t1 = 1000, t2 = 2000;
  struct Case {
    const char* name;
    bool exists;
    std::int64_t src_size, dst_size;
    const std::int64_t* src_mtime;
    const std::int64_t* dst_mtime;
    bool size_only;
    bool differs;
  };
  const Case cases[] = {
      {"missing", false, 3, -1, &t1, nullptr, false, true},
      {"same size and time", true, 3, 3, &t1, &t1, false, false},
      {"other size", true, 3, 4, &t1, &t1, false, true},
      {"other time", true, 3, 3, &t1, &t2, false, true},
      {"other time, size only", true, 3, 3, &t1, &t2, true, false},
      {"other size, size only", true, 3, 4, &t1, &t1, true, true},
      {"destination knows no time", true, 3, 3, &t1, nullptr, false, false},
      {"source knows no time", true, 3, 3, nullptr, &t1, false, false},
      {"unknown remote size", true, -1, 3, &t1, &t1, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SyncDiffers(c.exists, c.src_size, c.dst_size, c.src_mtime, c.dst_mtime, c.size_only),
              c.differs)
        << c.name;
  }
}

TEST(MtimeAttribute, ReadsOnlyWholeDecimalSeconds) {
  struct Case {
    const char* text;
    bool ok;
    std::int64_t value;
  };
  for (const Case& c : {Case{"1700000000", true, 1700000000}, Case{"0", true, 0},
                        Case{"-5", true, -5}, Case{"", false, 0}, Case{"-", false, 0},
                        Case{"12.5", false, 0}, Case{" 12", false, 0}, Case{"12x", false, 0},
                        Case{"1234567890123456789", false, 0}}) {
    // Preset to 42 so that a row read as valid must overwrite it with its own value.
    std::int64_t v = 42;
    EXPECT_EQ(ReadMtime({{"mtime", c.text}}, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  std::int64_t v = 0;
  // Only the "mtime" key is read.
  EXPECT_FALSE(ReadMtime({{"other", "1"}}, &v));
  EXPECT_EQ(MtimeText(1700000000), "1700000000");
}

TEST(TransferSummary, Text) {
  // One file takes the singular. 512 B over 2.0 s is 256 B/s, which stays in bytes with no
  // decimals.
  EXPECT_EQ(SummaryText(1, 512, 2.0, 0), "1 file, 512 B in 2.0 s (256 B/s), 0 failed");
  // 3565158 / 1048576 is 3.4 MiB, and over 1.25 s that is 2.7 MiB/s. The time 1.25 prints as
  // "1.2".
  EXPECT_EQ(SummaryText(12, 3565158, 1.25, 2),
            "12 files, 3.4 MiB in 1.2 s (2.7 MiB/s), 2 failed");
  // With zero seconds the rate is shown as "-" instead of being divided out.
  EXPECT_EQ(SummaryText(0, 0, 0.0, 1), "0 files, 0 B in 0.0 s (-), 1 failed");
}

}  // namespace
}  // namespace vrixcli

// The pieces vrix commands share: formatting, JSON strings, settings,
// checkpoint files and the progress meter.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <json/json.h>

#include "checkpoint.h"
#include "format.h"
#include "progress.h"
#include "settings.h"
#include "upload_journal.h"
#include "walk_state.h"
#include "temp_dir.h"

namespace vrixcli {
namespace {

// GroupThousands puts a comma every three digits from the right, up to the largest 64-bit value.
// HumanBytes switches to 1024-based units from 1024 on, with one decimal. For example, 13201094656
// / 2^30 is about 12.29, which prints as "12.3 GiB".
TEST(Format, GroupsThousandsAndBinaryUnits) {
  const std::pair<std::uint64_t, const char*> groups[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {1000000, "1,000,000"},
      {13201094656ULL, "13,201,094,656"}, {18446744073709551615ULL, "18,446,744,073,709,551,615"}};
  for (auto& [n, text] : groups) {
    SCOPED_TRACE(n);
    EXPECT_EQ(GroupThousands(n), text);
  }
  // 1048575 is 1023.999 KiB, which rounds to 1024.0 at one decimal. The expected "1.0 MiB" shows
  // that the rounding carries into the next unit instead of printing "1024.0 KiB".
  const std::pair<std::uint64_t, const char*> sizes[] = {
      {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KiB"}, {1536, "1.5 KiB"},
      {1048575, "1.0 MiB"}, {13201094656ULL, "12.3 GiB"}, {1ULL << 40, "1.0 TiB"},
      {18446744073709551615ULL, "16.0 EiB"}};
  for (auto& [n, text] : sizes) {
    SCOPED_TRACE(n);
    EXPECT_EQ(HumanBytes(n), text);
  }
}

// ByteCount is wider than 64 bits, as ~ByteCount{0} being 2^128 - 1 shows. Decimal and
// GroupThousands print such values in full, and HumanBytes keeps climbing the units past EiB.
TEST(Format, ByteCountsBeyond64BitsPrintInFull) {
  const ByteCount two64 = ByteCount{1} << 64;
  EXPECT_EQ(Decimal(two64), "18446744073709551616");
  EXPECT_EQ(Decimal(~ByteCount{0}), "340282366920938463463374607431768211455");  // 2^128 - 1
  EXPECT_EQ(GroupThousands(two64), "18,446,744,073,709,551,616");
  EXPECT_EQ(HumanBytes(two64), "16.0 EiB");
  EXPECT_EQ(HumanBytes(ByteCount{1} << 70), "1.0 ZiB");
  // 2^128 - 1 is just under 2^128 = 2^28 QiB, and 2^28 is 268435456. Q is the largest unit, so the
  // count grows in front of it rather than wrapping.
  EXPECT_EQ(HumanBytes(~ByteCount{0}), "268435456.0 QiB");
  // Saturated64 clamps anything at or above the 64-bit maximum to that maximum. 2^64 - 1 is
  // exactly the maximum, so both lines give the same value, while small values pass through
  // unchanged.
  EXPECT_EQ(Saturated64(two64), ~std::uint64_t{0});
  EXPECT_EQ(Saturated64(two64 - 1), ~std::uint64_t{0});
  EXPECT_EQ(Saturated64(12345), 12345u);
  // std::to_string as the oracle: x, and x times 10^19, which needs more
  // than 64 bits for every x but 0.
  std::mt19937_64 rng(7);
  // 10^19 is above 2^63 but still fits in uint64. The multiplication below is done in ByteCount,
  // so products for larger x do not wrap.
  const ByteCount e19 = 10000000000000000000ULL;
  for (int i = 0; i < 1000; ++i) {
    // Shifting right by 0 to 63 bits spreads the samples over every magnitude, from 0 or 1 at a
    // shift of 63 up to full 64-bit values.
    const std::uint64_t x = rng() >> (rng() % 64);
    SCOPED_TRACE(x);
    ASSERT_EQ(Decimal(x), std::to_string(x));
    // Multiplying by 10^19 appends nineteen zeros to x's digits, except for 0, which stays "0".
    ASSERT_EQ(Decimal(ByteCount{x} * e19), x == 0 ? "0" : std::to_string(x) + "0000000000000000000");
  }
}

// Sizes for people as ls -lh and du -h print them, checked against GNU
// numfmt --to=iec, which rounds the same way (up, one decimal below 10).
TEST(Format, HumanSizesMatchNumfmt) {
  // The fixed sizes sit at the edges where the unit or the number of decimals changes. The
  // expected strings come from numfmt, not from the test.
  std::vector<std::uint64_t> sizes = {0,        1,        1023,        1024,       1025,
                                      1536,     10188,    10189,       10240,      10241,
                                      1047553,  1048575,  1048576,     3145729,    20971520,
                                      1099511627775ULL,   ~std::uint64_t{0}};
  std::mt19937_64 rng(17);
  // Random sizes of every magnitude are added to the fixed edges, with a fixed seed so runs
  // repeat.
  for (int i = 0; i < 40; ++i) sizes.push_back(rng() >> (rng() % 64));
  // A single numfmt call gets every size as an argument and prints one line per argument, in
  // order. That order lets expected[i] pair with sizes[i].
  std::string command = "numfmt --to=iec";
  for (std::uint64_t n : sizes) command += " " + std::to_string(n);
  FILE* numfmt = ::popen((command + " 2>/dev/null").c_str(), "r");
  ASSERT_NE(numfmt, nullptr);
  std::vector<std::string> expected;
  char line[64];
  while (std::fgets(line, sizeof line, numfmt) != nullptr) {
    std::string text(line);
    // fgets keeps the newline, so it is dropped before comparing.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    expected.push_back(text);
  }
  // A non-zero exit or no output means numfmt could not run. The test is then skipped rather than
  // failed.
  if (::pclose(numfmt) != 0 || expected.empty()) GTEST_SKIP() << "numfmt is not installed";
  // A count mismatch would pair the wrong lines, so it stops the test before any comparison.
  ASSERT_EQ(expected.size(), sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(HumanSize(sizes[i]), expected[i]) << sizes[i];
  }
  // Beyond 64 bits, sums of sizes go on through the units.
  EXPECT_EQ(HumanSize(ByteCount{1} << 70), "1.0Z");
  EXPECT_EQ(HumanSize(ByteCount{1} << 100), "1.0Q");
  // 2^110 is 1024 times 2^100, and no unit lies above Q. The count goes on as 1024Q, printed
  // without a decimal because it is past 10.
  EXPECT_EQ(HumanSize(ByteCount{1} << 110), "1024Q");
}

// Counted uses the singular word only for 1, takes the plural for 0, and groups the number as
// GroupThousands does.
TEST(Format, CountsTakeTheWordThatFits) {
  EXPECT_EQ(Counted(0, "dir", "dirs"), "0 dirs");
  EXPECT_EQ(Counted(1, "dir", "dirs"), "1 dir");
  EXPECT_EQ(Counted(2, "file", "files"), "2 files");
  EXPECT_EQ(Counted(1000, "file", "files"), "1,000 files");
}

// The record's own members print in the order given. The group's members follow them, sorted by
// key: "k\n" comes before "type" even though it was inserted second.
TEST(Format, RecordsPrintOursInOrderAndTheGroupApart) {
  Record record;
  record.members = {{"path", JsonScalar::String("/a\nb/")},
                    {"type", JsonScalar::String("dir")},
                    {"size", JsonScalar::Number("5")},
                    {"signed", JsonScalar::Boolean(true)}};
  record.group_name = "meta";
  EXPECT_EQ(RecordJson(record), "{\"path\":\"/a\\nb/\",\"type\":\"dir\",\"size\":5,\"signed\":true}");
  // The text form writes a newline in a value or key as \x0a, while the JSON form uses \n.
  EXPECT_EQ(RecordText(record), "path: /a\\x0ab/\ntype: dir\nsize: 5\nsigned: true\n");
  // A group key may repeat a member's name, "type" here. In JSON it is nested under "meta", and in
  // text it is prefixed "meta.", so the two never collide.
  record.group = {{"type", "x"}, {"k\n", "v"}};
  EXPECT_EQ(RecordJson(record),
            "{\"path\":\"/a\\nb/\",\"type\":\"dir\",\"size\":5,\"signed\":true,"
            "\"meta\":{\"k\\n\":\"v\",\"type\":\"x\"}}");
  EXPECT_EQ(RecordText(record),
            "path: /a\\x0ab/\ntype: dir\nsize: 5\nsigned: true\nmeta.k\\x0a: v\nmeta.type: x\n");
}

TEST(Format, JsonStringsEscapeWhatMustBeAndLatin1ForBrokenUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {std::string("nl\n\t\x01\x1f\x7f", 7), "\"nl\\n\\t\\u0001\\u001f\x7f\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"Zo\xc3\xab \xe2\x82\xac \xf0\x9f\x98\x80", "\"Zo\xc3\xab \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\xff\xfe", "\"\\u00ff\\u00fe\""},
      {"\xc0\xaf", "\"\\u00c0\\u00af\""},                 // overlong "/"
      {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},      // surrogate
      {"\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},  // above U+10FFFF
      {"\xe2\x82", "\"\\u00e2\\u0082\""},                 // cut short
  };
  for (auto& [in, want] : cases) {
    SCOPED_TRACE(want);
    EXPECT_EQ(JsonString(in), want);
  }
}

// With a fixed seed the same 2000 names come back on every run.
TEST(Format, JsonStringsOfRandomBytesParseBack) {
  // JsonCpp as the second reader: every output parses, and a name that is
  // well-formed UTF-8 reads back unchanged.
  std::mt19937 rng(42);
  Json::CharReaderBuilder builder;
  builder["strictRoot"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  int latin1_cases = 0;
  for (int i = 0; i < 2000; ++i) {
    // Lengths run from 0 to 23, so the empty name is included.
    std::string name(rng() % 24, '\0');
    // About one byte in three is forced into ASCII. The rest are arbitrary, so both valid
    // multibyte sequences and broken ones turn up.
    for (auto& c : name) c = static_cast<char>(rng() % 3 == 0 ? rng() % 0x80 : rng());
    // The string is wrapped in an array so that the parser reads it as an element and v[0] returns
    // it.
    std::string text = "[" + JsonString(name) + "]";
    Json::Value v;
    std::string errors;
    ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, &errors))
        << text << errors;
    // Only bytes outside well-formed UTF-8 come out as \u0080..\u00ff.
    const std::string escaped = JsonString(name);
    bool latin1 = false;
    for (std::size_t k = escaped.find("\\u00"); k != std::string::npos;
         k = escaped.find("\\u00", k + 1)) {
      latin1 = latin1 || (escaped[k + 4] >= '8');
    }
    if (!latin1) {
      // Only names with no fallback must read back byte for byte, because a fallback escape reads
      // back as a different UTF-8 character.
      EXPECT_EQ(v[0].asString(), name);
    }
    if (latin1) ++latin1_cases;
  }
  // These bounds show that the sample held both kinds of name, so both branches of the check ran.
  EXPECT_GT(latin1_cases, 100);
  EXPECT_LT(latin1_cases, 2000);
}

TEST(Settings, FlagThenEnvironmentThenDefault) {
  std::map<std::string, std::string> env;
  // The lookup captures env by reference, so each later reassignment of env changes what
  // ResolveSettings sees. A name not in the map reads as unset (nullptr).
  auto lookup = [&](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  Settings s;
  SettingsError error;
  ASSERT_TRUE(ResolveSettings(GlobalFlags(), lookup, &s, &error)) << error.message;
  // These are the defaults, with no flag and no environment variable set.
  EXPECT_EQ(s.jobs, 16);
  EXPECT_EQ(s.retries, 10);
  EXPECT_EQ(s.tps_limit, 0);
  EXPECT_EQ(s.progress, ProgressMode::kAuto);
  EXPECT_FALSE(s.timeout_given);

  env = {{"VRIX_JOBS", "8"}, {"VRIX_RETRIES", "0"}, {"VRIX_TPS_LIMIT", "2.5"},
         {"VRIX_TIMEOUT", "30"}, {"VRIX_JSON", "1"}, {"VRIX_PROGRESS", "0"},
         {"VRIX_BUCKET", "b"}, {"VRIX_CONFIG", "/c.ini"}};
  ASSERT_TRUE(ResolveSettings(GlobalFlags(), lookup, &s, &error)) << error.message;
  EXPECT_EQ(s.jobs, 8);
  EXPECT_EQ(s.retries, 0);
  EXPECT_EQ(s.tps_limit, 2.5);
  EXPECT_EQ(s.client.request_timeout_seconds, 30);
  // The connect timeout is bounded by the request timeout that VRIX_TIMEOUT sets.
  EXPECT_LE(s.client.connect_timeout_seconds, 30);
  EXPECT_TRUE(s.json);
  EXPECT_EQ(s.progress, ProgressMode::kOff);
  EXPECT_EQ(s.bucket, "b");
  EXPECT_EQ(s.config_path, "/c.ini");

  // env still holds the values set above, so these flags show that a flag wins over the
  // environment for the same setting.
  GlobalFlags flags;
  flags.Set(SettingId::kJobs, "3");
  flags.Set(SettingId::kProgress, "1");
  flags.Set(SettingId::kBucket, "flag");
  flags.Set(SettingId::kApiHost, "127.0.0.1:1");
  ASSERT_TRUE(ResolveSettings(flags, lookup, &s, &error)) << error.message;
  EXPECT_EQ(s.jobs, 3);
  EXPECT_EQ(s.progress, ProgressMode::kOn);
  EXPECT_EQ(s.bucket, "flag");
  EXPECT_EQ(s.client.api_host, "127.0.0.1:1");

  // Each value is out of range, has trailing text, is negative, or is not a number or a 0/1
  // switch.
  const std::pair<const char*, const char*> bad[] = {
      {"VRIX_JOBS", "0"}, {"VRIX_JOBS", "257"}, {"VRIX_JOBS", "4x"}, {"VRIX_RETRIES", "-1"},
      {"VRIX_TPS_LIMIT", "fast"}, {"VRIX_TPS_LIMIT", "-1"}, {"VRIX_TIMEOUT", "0"},
      {"VRIX_JSON", "maybe"}, {"VRIX_PROGRESS", "2"}};
  for (auto& [name, value] : bad) {
    SCOPED_TRACE(std::string(name) + "=" + value);
    // Only the bad variable is set, so a failure can come from that variable alone, and the
    // message must name it.
    env = {{name, value}};
    EXPECT_FALSE(ResolveSettings(GlobalFlags(), lookup, &s, &error));
    EXPECT_NE(error.message.find(name), std::string::npos) << error.message;
  }
}

TEST(Checkpoint, RoundTripsAnyBytesAndRefusesAnotherWalk) {
  vrixtest::TempDir dir;
  const std::string file = dir.path() + "/walk.ckpt";
  std::string payload, error;
  // A file that does not exist is reported as kAbsent rather than as an error.
  EXPECT_EQ(ReadCheckpoint(file, "b", "/", &payload, &error), CheckpointRead::kAbsent);

  // The bucket, path and payload hold newlines, NUL and 0xff. A round trip then shows that the
  // file format does not depend on line breaks or on text.
  Checkpoint c{"bucket\n1", std::string("/p\0q\n", 5), std::string("end\n\0\xff payload", 15)};
  ASSERT_TRUE(WriteCheckpoint(file, c, &error)) << error;
  ASSERT_EQ(ReadCheckpoint(file, c.bucket, c.path, &payload, &error), CheckpointRead::kLoaded);
  EXPECT_EQ(payload, c.payload);
  c.payload = "second";
  // A second write replaces the first, and the read returns only the new payload.
  ASSERT_TRUE(WriteCheckpoint(file, c, &error)) << error;
  ASSERT_EQ(ReadCheckpoint(file, c.bucket, c.path, &payload, &error), CheckpointRead::kLoaded);
  EXPECT_EQ(payload, "second");
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The group and other permission bits must all be zero.
  EXPECT_EQ(st.st_mode & 077, 0u) << "private to its owner";

  // A checkpoint saved for another bucket or another start path is refused as kMismatch, and the
  // error names the bucket it belongs to.
  EXPECT_EQ(ReadCheckpoint(file, "other", c.path, &payload, &error), CheckpointRead::kMismatch);
  EXPECT_EQ(ReadCheckpoint(file, c.bucket, "/", &payload, &error), CheckpointRead::kMismatch);
  EXPECT_NE(error.find("belongs to bucket"), std::string::npos);

  // Every cut of the file, and a changed length, is refused.
  const std::string whole = SerializeCheckpoint(c);
  Checkpoint out;
  EXPECT_TRUE(ParseCheckpoint(whole, &out));
  // Every strict prefix, including the empty one, fails to parse, so a file cut short at any byte
  // is never loaded.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(ParseCheckpoint(whole.substr(0, n), &out));
  }
  std::string longer = whole;
  // "second" is 6 bytes, so the serialized text declares "payload 6". Declaring 7 claims one more
  // byte than the text holds.
  longer.replace(longer.find("payload 6"), 9, "payload 7");
  EXPECT_FALSE(ParseCheckpoint(longer, &out));
  EXPECT_FALSE(ParseCheckpoint(whole + "x", &out));
  const std::string junk = dir.WriteFile("junk", "not a checkpoint");
  // Text that is not a checkpoint at all is kCorrupt, which is kept apart from kMismatch.
  EXPECT_EQ(ReadCheckpoint(junk, "b", "/", &payload, &error), CheckpointRead::kCorrupt);

  // A write into a folder that is not there fails and leaves the old file.
  EXPECT_FALSE(WriteCheckpoint(dir.path() + "/no/such", c, &error));
  EXPECT_FALSE(error.empty());
}

// The checks a saved walk passes before a walk goes on from it, at their
// edges; end to end in checkpoint_test.cpp.
TEST(WalkState, ProblemsAtTheirEdges) {
  using Frame = vrixsdk::WalkFrontier::Frame;
  constexpr std::size_t kReply = 1000;  // the largest reply, in bytes
  WalkState deep;
  deep.command = "du";
  // There are 5 files, 3 dirs and 2 files without a size. The byte total is three files at 2^63 -
  // 1 each, the ceiling the cases below test against.
  deep.totals = {5, 3, 3 * ByteCount{9223372036854775807ULL}, 2};
  deep.failed_dirs = {"/s/a b/", "/s/x/y\n/"};
  // Only the deepest frame may have done equal to kReply. The frame above stops at 999, and the
  // cases below move each frame to the edge.
  deep.frontier.frames = {Frame{"/s/", "m2", {"m0", "m1"}, 999}, Frame{"/s/d/", "", {}, 1000}};
  // An empty string means the state is usable.
  ASSERT_EQ(WalkStateProblem(deep, "/s/", kReply), "");
  const std::string text = SerializeWalkState(deep);
  WalkState back;
  ASSERT_TRUE(ParseWalkState(text, &back));
  EXPECT_TRUE(back.totals.bytes == deep.totals.bytes);
  // Serializing the parsed state gives the same text again, so the form is stable.
  EXPECT_EQ(SerializeWalkState(back), text);

  struct Case {
    const char* name;
    std::function<void(WalkState*)> change;
    const char* says;  // "" when still usable
  };
  const Case cases[] = {
      {"a byte past what the files hold", [](WalkState* s) { s->totals.bytes += 1; }, "bytes"},
      {"every file without a size", [](WalkState* s) { s->totals.files_without_size = 5; }, "bytes"},
      {"more without a size than files", [](WalkState* s) { s->totals.files_without_size = 6; }, "without a size"},
      {"as many failed as directories", [](WalkState* s) { s->totals.dirs = 2; }, ""},
      {"more failed than directories", [](WalkState* s) { s->totals.dirs = 1; }, "failed directories"},
      {"a failed directory that is the start", [](WalkState* s) { s->failed_dirs[0] = "/s/"; }, "failed directory"},
      {"a failed directory with an empty name", [](WalkState* s) { s->failed_dirs[0] = "/s//a/"; }, "failed directory"},
      {"a failed directory with a . name", [](WalkState* s) { s->failed_dirs[0] = "/s/./"; }, "failed directory"},
      {"another start", [](WalkState* s) { s->frontier.frames[0].path = "/"; }, "does not stand in"},
      {"a frame two levels down", [](WalkState* s) { s->frontier.frames[1].path = "/s/d/e/"; }, "not a directory of"},
      {"a frame holding NUL", [](WalkState* s) { s->frontier.frames[1].path = std::string("/s/\0/", 5); }, "not a directory of"},
      {"the last frame at the largest page", [](WalkState* s) { s->frontier.frames[1].done = 1000; }, ""},
      {"the last frame past it", [](WalkState* s) { s->frontier.frames[1].done = 1001; }, "beyond any page"},
      {"a frame above at the largest page", [](WalkState* s) { s->frontier.frames[0].done = 1000; }, "beyond any page"},
      {"an earlier marker that is the page's", [](WalkState* s) { s->frontier.frames[0].earlier_markers[1] = "m2"; }, "marker"},
  };
  // Each case starts from a fresh copy of deep, so the changes never add up.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WalkState state = deep;
    c.change(&state);
    const std::string problem = WalkStateProblem(state, "/s/", kReply);
    if (*c.says == '\0') {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
    }
  }

  // Numbers: whole, in their range, written as vrix writes them.
  const std::string bytes_line = "\n" + Decimal(deep.totals.bytes) + "\n";
  ASSERT_NE(text.find(bytes_line), std::string::npos);
  // The bounds of ByteCount, 0 and 2^128 - 1, both parse.
  for (const char* bytes : {"340282366920938463463374607431768211455", "0"}) {
    std::string edited = text;
    edited.replace(edited.find(bytes_line) + 1, bytes_line.size() - 2, bytes);
    EXPECT_TRUE(ParseWalkState(edited, &back)) << bytes;
  }
  // The values here are one past the maximum, a sign, a leading zero and an empty number. All are
  // refused with one and the same message.
  for (const char* bytes : {"340282366920938463463374607431768211456", "-1", "007", ""}) {
    std::string edited = text;
    edited.replace(edited.find(bytes_line) + 1, bytes_line.size() - 2, bytes);
    std::string why;
    EXPECT_FALSE(ParseWalkState(edited, &back, &why)) << bytes;
    EXPECT_EQ(why, "is damaged or cut short");
  }
}

TEST(UploadJournal, OnlyPartsOfThisUploadAreRead) {
  // With size 3000 and part size 1000, the parts lie at 0, 1000 and 2000.
  UploadIdentity id{"b", "/big", FileStamp{}, 1000};
  id.stamp.size = 3000;
  id.stamp.mtime_ns = 7;
  const std::string header = JournalHeader(id) + JournalIdLine("0a1b2c");
  struct Case {
    const char* name;
    std::string text;
    JournalReading::Verdict verdict;
    std::set<std::uint64_t> parts;
    std::size_t whole_lines;
  };
  const Case cases[] = {
      {"just the header", header, JournalReading::kParts, {}, header.size()},
      {"two parts, the last line cut", header + "part 2000\npart 0\npart 10", JournalReading::kParts,
       {0, 2000}, header.size() + 17},
      {"a part given twice", header + "part 1000\npart 1000\n", JournalReading::kParts, {1000},
       header.size() + 20},
      {"another upload", JournalHeader({"b", "/other", id.stamp, 1000}) + "part 0\n",
       JournalReading::kAnotherUpload, {}, 0},
      {"cut inside the header", JournalHeader(id).substr(0, JournalHeader(id).size() - 1),
       JournalReading::kAnotherUpload, {}, 0},
      {"not a multiple of the part size", header + "part 17\n", JournalReading::kDamaged, {}, 0},
      {"at the file's end", header + "part 3000\n", JournalReading::kDamaged, {}, 0},
      // 2^64 read in 64 bits wraps to 0, which would pass for the first part.
      {"an offset beyond 64 bits", header + "part 18446744073709551616\n", JournalReading::kDamaged, {}, 0},
      {"a sign", header + "part +1000\n", JournalReading::kDamaged, {}, 0},
      {"no number", header + "part \n", JournalReading::kDamaged, {}, 0},
      {"another line", header + "parts 1000\n", JournalReading::kDamaged, {}, 0},
      // Without the id the parts cannot be found again.
      {"no upload id", JournalHeader(id) + "part 0\n", JournalReading::kDamaged, {}, 0},
      {"the id line cut", JournalHeader(id) + "upload_id 0a1b", JournalReading::kDamaged, {}, 0},
      {"an empty id", JournalHeader(id) + "upload_id \npart 0\n", JournalReading::kDamaged, {}, 0},
      {"an id that is no word", JournalHeader(id) + "upload_id a&b=c\n", JournalReading::kDamaged, {},
       0},
      {"an id too long", JournalHeader(id) + JournalIdLine(std::string(65, 'a')),
       JournalReading::kDamaged, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JournalReading r = ReadJournalText(c.text, id);
    EXPECT_EQ(r.verdict, c.verdict);
    EXPECT_EQ(r.accepted, c.parts);
    // whole_lines and upload_id are checked only for the kParts verdict.
    if (c.verdict == JournalReading::kParts) {
      EXPECT_EQ(r.whole_lines, c.whole_lines);
      EXPECT_EQ(r.upload_id, "0a1b2c");
    }
  }
  // With a part size of 0, even offset 0 is refused.
  id.part_size = 0;  // no upload has one, and no part then fits
  EXPECT_EQ(ReadJournalText(JournalHeader(id) + JournalIdLine("a") + "part 0\n", id).verdict,
            JournalReading::kDamaged);
}

TEST(Progress, LinesCarryTheCounts) {
  // 3725 s is 1 h 2 min 5 s. 123.45 rounds to 123.5, and 13201094656 bytes is 12.3 GiB.
  EXPECT_EQ(RenderWalkLine(1000000, 10101, 13201094656ULL, 123.45, 3725),
            "1,000,000 files  10,101 dirs  12.3 GiB  123.5 pages/s  1:02:05");
  // The singular words apply to counts of 1, and a zero time prints as 0:00.
  EXPECT_EQ(RenderWalkLine(1, 1, 0, 0, 0), "1 file  1 dir  0 B  0.0 pages/s  0:00");
  // A stream of unknown size: no total, percentage or estimate.
  EXPECT_EQ(RenderTransferLine(2048, 0, 2), "2.0 KiB  1.0 KiB/s  0:02");
  // 512 B in 2 s is 256 B/s, and the remaining 512 B at that rate take 2 s, which is the ETA.
  EXPECT_EQ(RenderTransferLine(512, 1024, 2), "512 B / 1.0 KiB (50%)  256 B/s  ETA 0:02  0:02");
  // After zero seconds the rate is 0 and the ETA shows --:--, with no division by zero.
  EXPECT_EQ(RenderTransferLine(0, 0, 0), "0 B / 0 B  0 B/s  ETA --:--  0:00");
}

TEST(Progress, RedrawsOnATerminalWhileCountsMove) {
  int master = -1, slave = -1;
  // A pseudo-terminal makes the meter's file descriptor a terminal, and the master side reads what
  // the meter draws.
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ASSERT_LE(ProgressMeter::kRefresh.count(), 500) << "at least twice a second";
  std::string seen;
  // The helper gathers output into seen until the wanted text appears, or gives up after 10 s.
  // Each wait is a poll of at most 500 ms.
  auto read_until = [&](const std::string& want) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 500) > 0) {
        char buf[512];
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
      }
    }
    return seen.find(want) != std::string::npos;
  };
  {
    ProgressMeter meter(true, slave, ProgressKind::kWalk);
    EXPECT_TRUE(read_until("0 files  0 dirs")) << seen;
    // The counters are set from this thread with no call to the meter, so the next text can only
    // come from a later periodic redraw.
    meter.counters().files = 1234;
    meter.counters().dirs = 5;
    EXPECT_TRUE(read_until("1,234 files  5 dirs")) << seen;
    // After Stop, the line is cleared with a carriage return followed by erase-to-end-of-line.
    meter.Stop();
    EXPECT_TRUE(read_until("\r\x1b[K"));
  }
  seen.clear();
  {
    // A disabled meter, with its counters changed and then destroyed, leaves nothing to read.
    ProgressMeter off(false, slave, ProgressKind::kWalk);
    off.counters().files = 99;
  }
  ::close(slave);
  char buf[64];
  pollfd p{master, POLLIN, 0};
  // A timeout of 0 makes the poll check only for data already queued on the master.
  bool readable = ::poll(&p, 1, 0) > 0 && ::read(master, buf, sizeof buf) > 0;
  EXPECT_FALSE(readable) << "a disabled meter writes nothing";
  ::close(master);
}

}  // namespace
}  // namespace vrixcli

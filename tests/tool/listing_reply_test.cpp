// The listing reply's fast reading against JsonCpp's, on texts chosen to
// trip a second parser: every text must read the same (verdict, code, msg,
// entries), whichever path served it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vrix/listing_reply.h"

using namespace vrixsdk;  // NOLINT(google-build-using-namespace)

namespace {

using Verdict = vrixsdk::ReplyReader::Verdict;

// Builds an object whose "x" member is `depth` empty arrays, each inside the one before it. For
// example, Nested(2) gives {"code":0,"x":[[]]}, which is nested one level deeper than `depth` once
// the outer object is counted. The cases from 100 to 5000 probe where a reader gives up on depth;
// the known-text test expects Nested(5000) to read as kNotJson.
std::string Nested(int depth) {
  return "{\"code\":0,\"x\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// Builds a successful page of `entries` files. An entry whose index divides by seven gets type 2
// and every other entry gets type 1, with size index*1000. For example, entry 7 becomes
// {"name":"f7","type":2,"size":7000} and entry 8 becomes {"name":"f8","type":1,"size":8000}.
std::string BigPage(int entries) {
  std::string text = "{\"code\":0,\"msg\":\"ok\",\"data\":{\"files\":[";
  for (int i = 0; i < entries; ++i) {
    // Puts a comma before every entry but the first, so with zero entries the files array stays
    // "[]".
    if (i) text += ',';
    text += "{\"name\":\"f" + std::to_string(i) + "\",\"type\":" + (i % 7 ? "1" : "2") +
            ",\"size\":" + std::to_string(i * 1000) + "}";
  }
  // Closes the files array, the data object and the outer object, in that order.
  return text + "]}}";
}

// A function-local static, built on the first call only, so the 1000-entry page and the deep nests
// are made once however often the list is walked. Each pair is a trace name and a text. The texts
// cover duplicate keys, comments, number edges, nesting depth, bad UTF-8, raw and escaped NULs,
// trailing bytes and syntax that is not strict JSON.
const std::vector<std::pair<const char*, std::string>>& TrickyTexts() {
  static const std::vector<std::pair<const char*, std::string>> texts = {
      {"usual page", "{\"code\":0,\"msg\":\"ok\",\"data\":{\"files\":[{\"name\":\"a\",\"type\":1,\"size\":5},{\"name\":\"d\",\"type\":2}]}}"},
      {"big page", BigPage(1000)},
      {"empty text", ""},
      {"white space only", " \n\t"},
      {"null", "null"},
      {"array", "[1,2]"},
      {"number", "5"},
      {"text", "\"x\""},
      {"true", "true"},
      {"empty object", "{}"},
      {"duplicate code", "{\"code\":0,\"code\":3,\"msg\":\"m\"}"},
      {"duplicate code other order", "{\"code\":3,\"code\":0}"},
      {"duplicate msg", "{\"code\":1,\"msg\":\"a\",\"msg\":\"b\"}"},
      {"duplicate data", "{\"data\":{\"files\":[{\"name\":\"a\",\"type\":1}]},\"data\":null}"},
      {"duplicate files", "{\"data\":{\"files\":null,\"files\":[{\"name\":\"a\"}]}}"},
      {"duplicate name", "{\"data\":{\"files\":[{\"name\":\"a\",\"name\":\"b\",\"type\":1}]}}"},
      {"duplicate type", "{\"data\":{\"files\":[{\"name\":\"a\",\"type\":2,\"type\":1}]}}"},
      {"duplicate size", "{\"data\":{\"files\":[{\"size\":1,\"name\":\"a\",\"size\":2,\"type\":1}]}}"},
      {"members escaped and out of order", "{\"data\":{\"files\":[{\"typ\\u0065\":1,\"siz\":3,\"n\\u0061me\":\"a\",\"names\":\"b\"}]}}"},
      {"block comment", "{\"code\":0 /* c */,\"data\":null}"},
      {"line comment first", "// x\n{\"code\":4}"},
      {"comment after", "{\"code\":4} // tail"},
      {"NaN", "{\"code\":NaN}"},
      {"Infinity", "{\"code\":Infinity}"},
      {"exponent code", "{\"code\":1e2}"},
      {"minus zero", "{\"code\":-0}"},
      {"minus zero real", "{\"code\":-0.0}"},
      {"zero real", "{\"code\":0.0,\"data\":{\"files\":[{\"name\":\"a\",\"type\":1.0}]}}"},
      {"fraction code", "{\"code\":1.5}"},
      {"code above int", "{\"code\":2147483648}"},
      {"code below int", "{\"code\":-2147483649}"},
      {"code int max", "{\"code\":2147483647}"},
      {"code int min", "{\"code\":-2147483648}"},
      {"code uint64 max", "{\"code\":18446744073709551615}"},
      {"code beyond uint64", "{\"code\":18446744073709551616}"},
      {"code huge exponent", "{\"code\":1e400}"},
      {"code leading zero", "{\"code\":00}"},
      {"code plus", "{\"code\":+1}"},
      {"code as text", "{\"code\":\"0\"}"},
      {"code true", "{\"code\":true}"},
      {"code null", "{\"code\":null,\"msg\":\"m\"}"},
      {"type true", "{\"data\":{\"files\":[{\"name\":\"a\",\"type\":true}]}}"},
      {"type above int", "{\"data\":{\"files\":[{\"name\":\"a\",\"type\":4294967297}]}}"},
      {"type null", "{\"data\":{\"files\":[{\"name\":\"a\",\"type\":null}]}}"},
      {"name null", "{\"data\":{\"files\":[{\"name\":null,\"type\":1}]}}"},
      {"name number", "{\"data\":{\"files\":[{\"name\":5,\"type\":1}]}}"},
      {"entry not object", "{\"data\":{\"files\":[{\"name\":\"a\"},3]}}"},
      {"files object", "{\"data\":{\"files\":{}}}"},
      {"files empty", "{\"data\":{\"files\":[]}}"},
      {"data array", "{\"code\":0,\"data\":[]}"},
      {"data null", "{\"code\":0,\"data\":null}"},
      {"msg array", "{\"code\":9,\"msg\":[1]}"},
      {"sizes", "{\"data\":{\"files\":[{\"name\":\"a\",\"size\":-1},{\"name\":\"b\",\"size\":9223372036854775807},"
                "{\"name\":\"c\",\"size\":9223372036854775808},{\"name\":\"d\",\"size\":\"5\"},{\"name\":\"e\",\"size\":true}]}}"},
      {"size real", "{\"data\":{\"files\":[{\"name\":\"a\",\"type\":1,\"size\":1.0}]}}"},
      {"size exponent", "{\"data\":{\"files\":[{\"name\":\"a\",\"type\":1,\"size\":2e3}]}}"},
      {"nesting 100", Nested(100)},
      {"nesting 127", Nested(127)},
      {"nesting 128", Nested(128)},
      {"nesting 999", Nested(999)},
      {"nesting 1001", Nested(1001)},
      {"nesting 5000", Nested(5000)},
      {"invalid UTF-8 in name", "{\"data\":{\"files\":[{\"name\":\"a\xff\xfe\",\"type\":1}]}}"},
      {"invalid UTF-8 in msg", "{\"code\":3,\"msg\":\"\xc3\"}"},
      {"overlong UTF-8", "{\"code\":3,\"msg\":\"\xc0\xaf\"}"},
      {"UTF-8 name", "{\"data\":{\"files\":[{\"name\":\"caf\xc3\xa9 \xe6\x97\xa5\",\"type\":1}]}}"},
      {"trailing garbage", "{\"code\":0} x"},
      {"trailing brace", "{\"code\":0}}"},
      {"second document", "{\"code\":0}{\"code\":1}"},
      {"trailing line feeds", "{\"code\":0}\n\n"},
      {"BOM", "\xEF\xBB\xBF{\"code\":0}"},
      {"NUL after object", std::string("{\"code\":0}\0x", 12)},
      {"NUL inside", std::string("{\"code\":0,\0\"msg\":\"m\"}", 21)},
      {"escaped NUL in name", "{\"data\":{\"files\":[{\"name\":\"a\\u0000b\",\"type\":1}]}}"},
      {"escaped line feed in name", "{\"data\":{\"files\":[{\"name\":\"a\\nb\",\"type\":2}]}}"},
      {"raw line feed in name", "{\"data\":{\"files\":[{\"name\":\"a\nb\",\"type\":2}]}}"},
      {"raw tab in msg", "{\"code\":2,\"msg\":\"a\tb\"}"},
      {"surrogate pair", "{\"code\":2,\"msg\":\"\\ud83d\\ude00\"}"},
      {"lone high surrogate", "{\"code\":2,\"msg\":\"\\ud800\"}"},
      {"lone low surrogate", "{\"code\":2,\"msg\":\"\\udc00x\"}"},
      {"bad escape", "{\"code\":2,\"msg\":\"\\q\"}"},
      {"escaped slash", "{\"code\":2,\"msg\":\"a\\/b\"}"},
      {"key with escape", "{\"co\\u0064e\":5}"},
      {"key with NUL", "{\"code\\u0000\":5,\"code\":0}"},
      {"trailing comma", "{\"code\":0,}"},
      {"trailing comma in array", "{\"data\":{\"files\":[{\"name\":\"a\"},]}}"},
      {"single quotes", "{'code':0}"},
      {"unquoted key", "{code:0}"},
      {"cut short", "{\"code\":0,\"data\":{\"files\":[{\"name\":\"a\""},
      {"local failure reply", "{\"code\":-28997,\"message\":\"http server error\"}\n"},
  };
  // Returns a reference to the static list, which stays valid for the whole process.
  return texts;
}

// JsonCpp's reading of each text is the reference. The fast parser is compared against it only on
// the texts it accepts. The combined reader must match the reference on every text, both in its
// verdict and in its whole reading, whichever path served the text.
TEST(ListingReply, FastReadingMatchesJsonCpp) {
  for (const auto& [name, text] : TrickyTexts()) {
    SCOPED_TRACE(name);
    ListingReading reference;
    ReadListingReplyJsonCpp(text, &reference);
    FastListingParser fast;
    ListingReading quick;
    // A false return means the fast parser declined the text, so its possibly partial reading is
    // not compared.
    if (fast.Read(text, &quick)) {
      EXPECT_TRUE(quick == reference);
    }
    // A fresh reader for each text, so no reading or count carries over from the text before.
    ListingReplyReader reader;
    EXPECT_EQ(reference.verdict, reader.Read(text));
    EXPECT_TRUE(reader.reading() == reference);
  }
}

// One reader is reused across five usual texts, including a page with one entry, a page with a
// thousand entries and a failure reply with a trailing line feed.
TEST(ListingReply, UsualPagesTakeTheFastPath) {
  ListingReplyReader reader;
  for (const std::string& text :
       {BigPage(1), BigPage(100), BigPage(1000), std::string("{\"code\":0,\"msg\":\"ok\"}"),
        std::string("{\"code\":7,\"msg\":\"busy\"}\n")}) {
    reader.Read(text);
  }
  // declined() counts the texts the fast path refused and handed on; none of these usual texts may
  // be refused.
  EXPECT_EQ(0u, reader.declined());
  // The reading is that of the last text only, {"code":7,...}: a nonzero code gives kFailedTry
  // with code 7, which also shows that each Read replaces the reading before it.
  EXPECT_EQ(ListingReading::kFailedTry, reader.reading().status);
  EXPECT_EQ(7, reader.reading().code);
}

// Readings spelled out, so a fault shared by both readers shows too.
TEST(ListingReply, ReadingsOfKnownTexts) {
  // Each case spells out the verdict and the full reading expected. For example, an entry with no
  // type, such as "d", is expected as a directory with no size. A document of "null" is a success
  // verdict but a failed try. A duplicate key keeps its last value. A code of 1e0 reads as the
  // whole number 1. A page with no files member is complete. An escaped NUL stays inside the name
  // as a byte.
  struct Case {
    const char* name;
    std::string text;
    Verdict verdict;
    ListingReading::Status status;
    int code;
    std::string msg;
    std::vector<ListingEntry> entries;
  } cases[] = {
      {"page", "{\"code\":0,\"data\":{\"files\":[{\"name\":\"a\",\"type\":1,\"size\":5},{\"name\":\"d\"}]}}",
       Verdict::kSuccess, ListingReading::kEntries, 0, "", {{"a", EntryType::kFile, 5, std::nullopt}, {"d", EntryType::kDirectory, std::nullopt, std::nullopt}}},
      {"null", "null", Verdict::kSuccess, ListingReading::kFailedTry, 0, "", {}},
      {"not JSON", "<html>", Verdict::kNotJson, ListingReading::kFailedTry, 0, "", {}},
      {"array", "[1]", Verdict::kMalformed, ListingReading::kFailedTry, 0, "", {}},
      {"last duplicate wins", "{\"code\":0,\"code\":3,\"msg\":\"m\"}", Verdict::kFailure,
       ListingReading::kFailedTry, 3, "m", {}},
      {"code as text", "{\"code\":\"0\",\"msg\":\"m\"}", Verdict::kMalformed, ListingReading::kFailedTry, 0, "m", {}},
      {"whole real code", "{\"code\":1e0}", Verdict::kFailure, ListingReading::kFailedTry, 1, "", {}},
      {"no files", "{\"code\":0}", Verdict::kSuccess, ListingReading::kComplete, 0, "", {}},
      {"data not object", "{\"code\":0,\"msg\":\"ok\",\"data\":5}", Verdict::kSuccess,
       ListingReading::kFailedTry, 0, "ok", {}},
      {"too deep", Nested(5000), Verdict::kNotJson, ListingReading::kFailedTry, 0, "", {}},
      {"escaped NUL kept", "{\"data\":{\"files\":[{\"name\":\"a\\u0000b\",\"type\":1}]}}", Verdict::kSuccess,
       ListingReading::kEntries, 0, "", {{std::string("a\0b", 3), EntryType::kFile, std::nullopt, std::nullopt}}},
  };
  // A fresh reader for each case. Read's return value is checked as the verdict, then status,
  // code, msg and entries are checked from reading().
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListingReplyReader reader;
    EXPECT_EQ(c.verdict, reader.Read(c.text));
    const ListingReading& r = reader.reading();
    EXPECT_EQ(c.status, r.status);
    // The code is checked even on malformed texts: "code as text" expects 0 while its msg "m" is
    // still kept.
    EXPECT_EQ(c.code, r.code);
    EXPECT_EQ(c.msg, r.msg);
    EXPECT_TRUE(c.entries == r.entries);
  }
}

}  // namespace

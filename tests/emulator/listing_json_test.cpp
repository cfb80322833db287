// Replies written straight into text (listing pages, errors, replies without
// data) must be byte for byte what JsonCpp writes for the same value,
// whatever bytes the names and messages hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <json/value.h>

#include "emu_json.h"

namespace {

using vrixemu::detail::ListEntry;

std::string ThroughJsonCpp(const std::vector<ListEntry>& entries) {
  Json::Value files(Json::arrayValue);
  for (const ListEntry& e : entries) {
    Json::Value v(Json::objectValue);
    v["name"] = e.name;
    v["type"] = e.is_dir ? 2 : 1;
    v["size"] = Json::Value::UInt64(e.size);
    files.append(v);
  }
  Json::Value data(Json::objectValue);
  data["files"] = files;
  return vrixemu::detail::OkJson(data);
}

TEST(ListingJson, SameBytesAsJsonCpp) {
  std::vector<ListEntry> every_byte;
  for (int c = 0; c < 256; ++c) {
    every_byte.push_back({std::string(1, static_cast<char>(c)), c % 2 == 0,
                          static_cast<std::uint64_t>(c)});
  }
  struct Case {
    const char* name;
    std::vector<ListEntry> entries;
  } cases[] = {
      {"one file", {{"a.txt", false, 5}}},
      {"directory and file", {{"d0001", true, 0}, {"f0001", false, 12}}},
      {"every single byte", every_byte},
      {"quotes, backslashes, escapes in a row", {{"\"\\\"\\\b\f\n\r\t/", false, 1}}},
      {"NUL and DEL inside", {{std::string("a\0b\x7f", 4), false, 0}}},
      {"UTF-8 and broken UTF-8", {{"\xe4\xb8\xad\xe6\x96\x87", false, 3}, {"\xff\xfe\xc3", true, 0}}},
      {"largest size", {{"big", false, std::numeric_limits<std::uint64_t>::max()}}},
      {"empty name", {{"", false, 0}}},
      {"no entries", {}},
      // The longest text per name byte: every byte escaped as \u00xx.
      {"only escaped bytes", {{std::string(300, '\x01'), false, std::numeric_limits<std::uint64_t>::max()},
                              {std::string(7, '\x1f'), true, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ThroughJsonCpp(c.entries), vrixemu::detail::ListingJson(c.entries));
  }
}

std::string EveryByte() {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  return all;
}

TEST(ErrorJson, SameBytesAsJsonCpp) {
  const int codes[] = {0, 1, -1, 10006, 30001, std::numeric_limits<int>::max(),
                       std::numeric_limits<int>::min()};
  const std::string msgs[] = {"", "signature mismatch", std::string(300, '\x02'), "duplicate field a\"b\\c\n",
                              EveryByte(), "\xe4\xb8\xad\xff\xfe", std::string("a\0b", 3)};
  for (int code : codes) {
    for (const std::string& msg : msgs) {
      SCOPED_TRACE(std::to_string(code) + " " + msg);
      Json::Value v(Json::objectValue);
      v["code"] = code;
      v["msg"] = msg;
      EXPECT_EQ(vrixemu::detail::WriteJson(v), vrixemu::detail::ErrorJson(code, msg));
    }
  }
}

// OkJson writes empty data itself and hands other data to JsonCpp; both
// must give JsonCpp's bytes for the whole envelope.
TEST(OkJson, SameBytesAsJsonCpp) {
  Json::Value one_key(Json::objectValue);
  one_key["path"] = "/a";
  Json::Value nested_empty(Json::objectValue);
  nested_empty["data"] = Json::Value(Json::objectValue);
  struct Case {
    const char* name;
    Json::Value data;
  } cases[] = {
      {"null", Json::Value()},
      {"empty object", Json::Value(Json::objectValue)},
      {"empty array", Json::Value(Json::arrayValue)},
      {"empty string", Json::Value("")},
      {"zero", Json::Value(0)},
      {"object with a key", one_key},
      {"object holding an empty object", nested_empty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value v(Json::objectValue);
    v["code"] = 0;
    v["msg"] = "ok";
    v["data"] = c.data;
    EXPECT_EQ(vrixemu::detail::WriteJson(v), vrixemu::detail::OkJson(c.data));
  }
  EXPECT_EQ(vrixemu::detail::OkJson(Json::Value()), R"({"code":0,"data":null,"msg":"ok"})");
  EXPECT_EQ(vrixemu::detail::OkJson(Json::Value(Json::objectValue)),
            R"({"code":0,"data":{},"msg":"ok"})");
}

}  // namespace

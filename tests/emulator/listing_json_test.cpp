// The listing reply written straight into text must be byte for byte what
// JsonCpp writes for the same page, whatever bytes the names hold.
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ThroughJsonCpp(c.entries), vrixemu::detail::ListingJson(c.entries));
  }
}

}  // namespace

// Output formatting shared by every command: numbers for people, JSON
// strings for scripts.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vrixcli {

// A sum of file sizes. Each size is below 2^63, so a sum of 64 bits wraps
// after two; 128 bits hold the sum of 2^64 such sizes exactly.
__extension__ typedef unsigned __int128 ByteCount;

// The exact decimal digits of `n`.
std::string Decimal(ByteCount n);

// 1000000 -> "1,000,000".
std::string GroupThousands(ByteCount n);

// A byte count in binary units with one decimal: "512 B", "1.0 KiB",
// "12.3 GiB", up to QiB (1024^10). Rounded to nearest; a value that rounds
// to 1024.0 of a unit moves to the next unit.
std::string HumanBytes(ByteCount bytes);

// "1 file", "2 files", "1,000 files": `n` grouped, then the word that fits.
std::string Counted(ByteCount n, const char* one, const char* many);

// A byte count as `ls -lh` and `du -h` print it: 1024-based, at most three
// digits and a unit letter ("512", "1.5K", "20M", "3.0G"), rounded up, so
// a size is never shown smaller than it is; one decimal below 10 of a unit.
std::string HumanSize(ByteCount bytes);

// `n`, or the largest 64-bit value when it is larger (a progress meter's
// counter).
std::uint64_t Saturated64(ByteCount n);

// Appends `text` as a JSON string literal, quotes included. Well-formed
// UTF-8 passes through; '"', '\\' and bytes below 0x20 are escaped; every
// byte that is not part of well-formed UTF-8 is written as \u00XX, its
// Latin-1 reading, so the output is valid JSON for any name.
void AppendJsonString(std::string* out, std::string_view text);
std::string JsonString(std::string_view text);

// A scalar member of an object the commands print: text or a number.
struct JsonScalar {
  static JsonScalar String(std::string text) { return {std::move(text), false}; }
  static JsonScalar Number(std::string digits) { return {std::move(digits), true}; }
  static JsonScalar Boolean(bool b) { return {b ? "true" : "false", true}; }
  // As a person reads it: text through Printable, numbers as they are.
  std::string Text() const;
  // As JSON: a string literal or the number.
  void AppendJson(std::string* out) const;

  std::string value;
  bool number = false;
};
// Members in name order.
using JsonMembers = std::map<std::string, JsonScalar>;
// The members as one compact JSON object.
std::string JsonObject(const JsonMembers& members);

// What stat and bucket info print of one object: vrix's own members in a
// fixed order, then a group of text members under one name whose names are
// not vrix's (an object's attributes as set with meta set, or what else
// the service says of a bucket).
struct Record {
  std::vector<std::pair<std::string, JsonScalar>> members;
  std::string group_name;
  std::map<std::string, std::string> group;
};
// One compact JSON object; the group is a nested object, left out when
// empty.
std::string RecordJson(const Record& record);
// "name: value" lines, the group's as "GROUP.NAME: value".
std::string RecordText(const Record& record);

}  // namespace vrixcli

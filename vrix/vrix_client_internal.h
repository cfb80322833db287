// Pieces shared by the client's source files: the codes of the client's own
// replies, and reading and writing JSON texts without letting an exception
// escape.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <exception>
#include <string>

namespace vrixsdk {

constexpr int32_t kCodeHttp = -28997;      // transport failure, reply not usable
constexpr int32_t kCodeBucketId = -29494;  // "bucketId" absent
constexpr int32_t kCodePath = -29491;      // "path", "spath" or "dpath" absent
constexpr int32_t kCodeObject = -29489;    // "deleteObj"/"vrixFile" absent, file unreadable
constexpr int32_t kCodeOffset = -29484;    // "offset" absent
constexpr int32_t kCodeLength = -29498;    // part length 0

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif

// Parses a reply the way the service's replies are read everywhere in the
// client (Json::Reader, default features, comments collected). Any exception
// the reader throws (e.g. on nesting too deep) counts as a parse failure.
inline bool ParseReply(const std::string& text, Json::Value& value) {
  try {
    Json::Reader reader;
    return reader.parse(text, value, true);
  } catch (const std::exception&) {
    return false;
  }
}

// The compact form of a value: no white space between tokens, one line feed
// at the end.
inline std::string WriteCompact(const Json::Value& value) {
  Json::FastWriter writer;
  return writer.write(value);
}

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

}  // namespace vrixsdk

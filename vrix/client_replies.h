// Reading the service's replies into the typed client's values. Each reply
// is parsed once (by ValueReplyReader, as the client's own check reads it);
// a member of the wrong type or range gives a kBadReply status, never an
// exception. Internal to the SDK; the fuzz target drives these readers.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vrixsdk/client.h"
#include "vrix/listing_reply.h"
#include "vrix/reply_reader.h"

namespace vrixsdk {

// Keeps the value and verdict of the first text it reads in a try (the
// service's reply); a replacement the client reads afterwards is ignored.
class ValueReplyReader : public ReplyReader {
 public:
  Verdict Read(const std::string& text) override;
  void Reset() { read_ = false; }
  Verdict verdict() const { return verdict_; }
  const Json::Value& value() const { return value_; }

 private:
  bool read_ = false;
  Verdict verdict_ = kNotJson;
  Json::Value value_;
};

// The same verdict as the client's check, for a parsed value.
ReplyReader::Verdict VerdictOf(const Json::Value& reply);

// "code" and "msg" of a refusal (a non-string "msg" reads as empty).
void ReadRefusal(const Json::Value& reply, int* code, std::string* msg);

StatusOr<ObjectInfo> ReadObjectInfo(const Json::Value& reply);
StatusOr<BucketInfo> ReadBucketInfo(const Json::Value& reply);
StatusOr<std::vector<BucketInfo>> ReadBucketList(const Json::Value& reply);
// "data" / "size" of an upload's reply: absent (nullopt), or a whole number
// from 0 to 2^64-1.
StatusOr<std::optional<std::uint64_t>> ReadStoredSize(const Json::Value& reply);
// One listing page as the walk reads it, in the typed client's form.
StatusOr<EntryPage> ReadEntryPage(const ListingReading& reading);

}  // namespace vrixsdk

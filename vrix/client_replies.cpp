/*
 * Turns the service's parsed replies into the typed client's values. VerdictOf sorts a reply by
 * its "code". ValueReplyReader parses the text of a try once and keeps that value and verdict, so
 * it must be Reset before it will parse again. The Read functions take objects, buckets, stored
 * sizes and listing pages out of "data", checking each member's type through Member, and a wrong
 * type or range becomes a BadReply status. Extra scalar members of objects and buckets are kept as
 * text attributes, while nested arrays and objects among them are dropped.
 */
#include "client_replies.h"

#include <json/json.h>

#include "vrix_client_internal.h"

namespace vrixsdk {

namespace {

// Gives null both for a missing name and for an explicit JSON null, so callers treat "x": null as
// absent; a parent that is not an object also gives null. The begin/end form of find looks the key
// up without building a std::string.
const Json::Value* Member(const Json::Value& object, const char* name) {
  if (!object.isObject()) return nullptr;
  const Json::Value* found = object.find(name, name + std::char_traits<char>::length(name));
  return found != nullptr && !found->isNull() ? found : nullptr;
}

// A JSON whole number from 0 to 2^64-1, written as an integer (not 1e3).
bool ReadUnsigned(const Json::Value& value, std::uint64_t* out) {
  // isUInt64 alone also accepts an integral real such as 1e3, so the type check limits this to
  // values written as integers; negative numbers fail isUInt64.
  if (value.isUInt64() && (value.type() == Json::intValue || value.type() == Json::uintValue)) {
    *out = value.asUInt64();
    return true;
  }
  return false;
}

// A scalar as text: strings as they are, numbers and booleans as JSON has
// them. False for arrays and objects.
bool ScalarText(const Json::Value& value, std::string* out) {
  switch (value.type()) {
    case Json::stringValue:
      *out = value.asString();
      return true;
    case Json::intValue:
      *out = std::to_string(value.asLargestInt());
      return true;
    case Json::uintValue:
      *out = std::to_string(value.asLargestUInt());
      return true;
    // A real goes through the JSON writer, not std::to_string, whose fixed six decimals would turn
    // 0.5 into "0.500000".
    case Json::realValue: {
      Json::StreamWriterBuilder builder;
      builder["indentation"] = "";
      *out = Json::writeString(builder, value);
      return true;
    }
    case Json::booleanValue:
      *out = value.asBool() ? "true" : "false";
      return true;
    case Json::nullValue:
    case Json::arrayValue:
    case Json::objectValue:
      return false;
  }
  return false;
}

Status Bad(const std::string& why) { return Status::BadReply(why); }

// "data" of a reply: an object, or the reply is unusable.
StatusOr<const Json::Value*> DataObject(const Json::Value& reply) {
  const Json::Value* data = Member(reply, "data");
  if (data == nullptr || !data->isObject()) return Bad("\"data\" is not an object");
  return data;
}

}  // namespace

ReplyReader::Verdict VerdictOf(const Json::Value& value) {
  // null, and an object without "code", count as code 0.
  if (value.isNull()) return ReplyReader::kSuccess;
  if (!value.isObject()) return ReplyReader::kMalformed;
  const Json::Value* code = Member(value, "code");
  if (code == nullptr) return ReplyReader::kSuccess;
  // A code that is text such as "0", or that lies outside int range, makes the reply malformed,
  // not a failure.
  if (!code->isInt()) return ReplyReader::kMalformed;
  return code->asInt() == 0 ? ReplyReader::kSuccess : ReplyReader::kFailure;
}

ReplyReader::Verdict ValueReplyReader::Read(const std::string& text) {
  if (read_) return verdict_;  // the client's own replacement text
  read_ = true;
  value_ = Json::Value();
  // value_ is cleared again on a failed parse, so value() never returns a partly filled value.
  if (!ParseReply(text, value_)) {
    value_ = Json::Value();
    verdict_ = kNotJson;
  } else {
    verdict_ = VerdictOf(value_);
  }
  return verdict_;
}

void ReadRefusal(const Json::Value& reply, int* code, std::string* msg) {
  *code = 0;
  msg->clear();
  // Members of the wrong type keep the defaults, so {"code":"E1","msg":7} reads as code 0 with an
  // empty msg.
  if (const Json::Value* c = Member(reply, "code"); c != nullptr && c->isInt()) *code = c->asInt();
  if (const Json::Value* m = Member(reply, "msg"); m != nullptr && m->isString()) *msg = m->asString();
}

StatusOr<ObjectInfo> ReadObjectInfo(const Json::Value& reply) {
  StatusOr<const Json::Value*> data = DataObject(reply);
  if (!data) return data.status();
  const Json::Value& d = **data;
  ObjectInfo info;
  const Json::Value* type = Member(d, "type");
  if (type == nullptr || !type->isInt()) return Bad("\"type\" is not an integer");
  // As in listings: 1 is a file, every other type a directory.
  info.type = type->asInt() == 1 ? EntryType::kFile : EntryType::kDirectory;
  if (const Json::Value* size = Member(d, "size")) {
    std::uint64_t n = 0;
    if (!ReadUnsigned(*size, &n)) return Bad("\"size\" is not a whole number from 0 to 2^64-1");
    info.size = n;
  }
  if (const Json::Value* path = Member(d, "path")) {
    if (!path->isString()) return Bad("\"path\" is not text");
    info.path = path->asString();
  }
  // The three members read above are skipped so they do not also appear as attributes; null
  // members fail ScalarText and are dropped.
  for (auto it = d.begin(); it != d.end(); ++it) {
    const std::string name = it.name();
    if (name == "type" || name == "size" || name == "path") continue;
    std::string text;
    if (ScalarText(*it, &text)) info.attributes.emplace(name, std::move(text));
  }
  return info;
}

namespace {

// name_required separates the two callers: a single bucket reply may omit "bucketId" and leave the
// name empty, but each entry of a list must carry one. "acl" must pass isInt, so a value beyond 32
// bits is refused.
StatusOr<BucketInfo> ReadBucketObject(const Json::Value& b, bool name_required) {
  if (!b.isObject()) return Bad("a bucket is not an object");
  BucketInfo info;
  const Json::Value* name = Member(b, "bucketId");
  if (name != nullptr && !name->isString()) return Bad("\"bucketId\" is not text");
  if (name == nullptr && name_required) return Bad("a bucket has no \"bucketId\"");
  if (name != nullptr) info.name = name->asString();
  if (const Json::Value* acl = Member(b, "acl")) {
    if (!acl->isInt()) return Bad("\"acl\" is not a 32-bit integer");
    info.acl = acl->asInt();
  }
  for (auto it = b.begin(); it != b.end(); ++it) {
    const std::string key = it.name();
    if (key == "bucketId" || key == "acl") continue;
    std::string text;
    if (ScalarText(*it, &text)) info.attributes.emplace(key, std::move(text));
  }
  return info;
}

}  // namespace

StatusOr<BucketInfo> ReadBucketInfo(const Json::Value& reply) {
  StatusOr<const Json::Value*> data = DataObject(reply);
  if (!data) return data.status();
  return ReadBucketObject(**data, false);
}

StatusOr<std::vector<BucketInfo>> ReadBucketList(const Json::Value& reply) {
  // The list stands in "data" / "buckets"; no "data" at all is no bucket.
  const Json::Value* data = Member(reply, "data");
  std::vector<BucketInfo> buckets;
  if (data == nullptr) return buckets;
  if (!data->isArray() && !data->isObject()) return Bad("\"data\" is neither a list nor an object");
  // "data" may be the list itself or an object holding it under "buckets": {"data":{}} gives an
  // empty list, while {"data":{"buckets":5}} gives a BadReply.
  const Json::Value* list = data->isArray() ? data : Member(*data, "buckets");
  if (list == nullptr) return buckets;
  if (!list->isArray()) return Bad("\"buckets\" is not a list");
  buckets.reserve(list->size());
  for (Json::ArrayIndex i = 0; i < list->size(); ++i) {
    // One malformed entry fails the whole list; no partial list is returned.
    StatusOr<BucketInfo> b = ReadBucketObject((*list)[i], true);
    if (!b) return b.status();
    buckets.push_back(std::move(*b));
  }
  return buckets;
}

StatusOr<std::optional<std::uint64_t>> ReadStoredSize(const Json::Value& reply) {
  const Json::Value* data = Member(reply, "data");
  // A missing "data" or "size" gives an empty optional, not a failure; only a size that is present
  // but not a whole number in range fails.
  if (data == nullptr) return std::optional<std::uint64_t>();
  if (!data->isObject()) return Bad("\"data\" is not an object");
  const Json::Value* size = Member(*data, "size");
  if (size == nullptr) return std::optional<std::uint64_t>();
  std::uint64_t n = 0;
  if (!ReadUnsigned(*size, &n)) return Bad("\"size\" is not a whole number from 0 to 2^64-1");
  return std::optional<std::uint64_t>(n);
}

StatusOr<EntryPage> ReadEntryPage(const ListingReading& reading) {
  EntryPage page;
  if (reading.status == ListingReading::kFailedTry) return Bad("the reply holds no usable listing");
  // A complete reading gives a page without entries or a marker.
  if (reading.status == ListingReading::kComplete) return page;
  page.entries.reserve(reading.entries.size());
  page.entries.assign(reading.entries.begin(), reading.entries.end());
  // Only a page with entries asks for more, and its marker is the last entry's name, so the next
  // page starts after it. A reading that is neither failed nor complete but has no entries also
  // ends the walk.
  page.more = !page.entries.empty();
  if (page.more) page.next_marker = page.entries.back().name;
  return page;
}

}  // namespace vrixsdk

#include "vrix/listing_reply.h"

#include <simdjson.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <json/json.h>

namespace vrixsdk {
#pragma GCC diagnostic pop

using Verdict = vrixsdk::ReplyReader::Verdict;

bool operator==(const Entry& a, const Entry& b) {
  return a.name == b.name && a.type == b.type && a.size == b.size && a.mtime == b.mtime;
}

bool operator==(const ListingReading& a, const ListingReading& b) {
  return a.verdict == b.verdict && a.status == b.status && a.code == b.code && a.msg == b.msg &&
         a.entries == b.entries;
}

// ---- the reference reading ---------------------------------------------------

namespace {

void ResetReading(ListingReading* out) {
  out->status = ListingReading::kFailedTry;
  out->code = 0;
  out->msg.clear();
  out->entries.clear();
}

bool ParseWithJsonCpp(const std::string& text, Json::Value* root) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  try {
    Json::Reader reader;  // default features, comments collected, as the client reads
    return reader.parse(text, *root, true);
  } catch (const std::exception&) {
    return false;  // nesting beyond the reader's limit
  }
#pragma GCC diagnostic pop
}

// The client's verdict on a parsed value.
Verdict JudgeValue(const Json::Value& value) {
  if (value.isNull()) return vrixsdk::ReplyReader::kSuccess;
  if (!value.isObject()) return vrixsdk::ReplyReader::kMalformed;
  static constexpr char kCode[] = "code";
  const Json::Value* code = value.find(kCode, &kCode[4]);
  if (code == nullptr || code->isNull()) return vrixsdk::ReplyReader::kSuccess;
  if (!code->isInt()) return vrixsdk::ReplyReader::kMalformed;
  return code->asInt() == 0 ? vrixsdk::ReplyReader::kSuccess : vrixsdk::ReplyReader::kFailure;
}

// The walk's reading of a parsed reply object.
void ReadObject(const Json::Value& root, ListingReading* out) {
  const Json::Value& code = root["code"];
  const Json::Value& msg = root["msg"];
  if (msg.isString()) out->msg = msg.asString();
  if (!code.isNull()) {
    if (!code.isInt()) return;
    out->code = code.asInt();
  }
  if (out->code != 0) return;
  const Json::Value& data = root["data"];
  if (data.isNull()) {
    out->status = ListingReading::kComplete;
    return;
  }
  if (!data.isObject()) return;
  const Json::Value& files = data["files"];
  if (files.isNull() || (files.isArray() && files.empty())) {
    out->status = ListingReading::kComplete;
    return;
  }
  if (!files.isArray()) return;
  out->entries.reserve(files.size());
  for (Json::Value::ArrayIndex i = 0; i < files.size(); ++i) {
    const Json::Value& entry = files[i];
    if (!entry.isObject()) {
      out->entries.clear();
      return;
    }
    const Json::Value& type = entry["type"];
    const Json::Value& name = entry["name"];
    const Json::Value& size = entry["size"];
    if (!(type.isNull() || type.isInt()) || !(name.isNull() || name.isString())) {
      out->entries.clear();
      return;
    }
    ListingEntry e;
    if (name.isString()) e.name = name.asString();
    e.type = !type.isNull() && type.asInt() == 1 ? EntryType::kFile : EntryType::kDirectory;
    if (size.isInt64() && size.asInt64() >= 0) e.size = static_cast<uint64_t>(size.asInt64());
    out->entries.push_back(std::move(e));
  }
  out->status = ListingReading::kEntries;
}

}  // namespace

void ReadListingReplyJsonCpp(const std::string& text, ListingReading* out) {
  ResetReading(out);
  Json::Value root;
  if (!ParseWithJsonCpp(text, &root)) {
    out->verdict = vrixsdk::ReplyReader::kNotJson;
    return;
  }
  out->verdict = JudgeValue(root);
  if (root.isObject()) ReadObject(root, out);
}

// ---- the fast reading ----------------------------------------------------------

namespace {

// Nesting the fast parser accepts; deeper texts go to JsonCpp, whose own
// limit (a thrown error, read as a text that does not parse) lies far above.
constexpr std::size_t kFastMaxDepth = 128;

using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

enum class Member { kMissing, kFound, kDuplicate };

// An entry's members ("name", "type", "size") are four bytes long: those
// compare as one word, the rest through memcmp.
inline bool SameKey(std::string_view key, std::string_view name) {
  if (key.size() != name.size()) return false;
  if (key.size() == 4) {
    std::uint32_t a, b;
    std::memcpy(&a, key.data(), 4);
    std::memcpy(&b, name.data(), 4);
    return a == b;
  }
  return std::memcmp(key.data(), name.data(), key.size()) == 0;
}

// Finds the members named in `names` (at most 4) of `obj`, refusing a name
// that occurs twice: JsonCpp keeps the last of duplicates, simdjson's lookup
// the first, so such texts are declined.
template <std::size_t N>
bool FindMembers(const object& obj, const std::string_view (&names)[N], element (&found)[N],
                 bool (&present)[N]) {
  for (std::size_t i = 0; i < N; ++i) present[i] = false;
  // The service writes members in one order: the name at the field's own
  // position is tried first, and the names are distinct, so the first match
  // is the only one.
  std::size_t position = 0;
  for (auto field : obj) {
    const std::size_t first = position < N ? position : 0;
    ++position;
    for (std::size_t k = 0; k < N; ++k) {
      const std::size_t i = first + k < N ? first + k : first + k - N;
      if (SameKey(field.key, names[i])) {
        if (present[i]) return false;
        present[i] = true;
        found[i] = field.value;
        break;
      }
    }
  }
  return true;
}

// An entry's members "name", "size" and "type" (found[0..2]) in one pass:
// the same finding as FindMembers, for the member lookup that runs for every
// entry of every page. Every other member is passed over; a name that occurs
// twice is refused.
inline std::uint32_t Word(const char (&four)[5]) {
  std::uint32_t w;
  std::memcpy(&w, four, 4);
  return w;
}

bool FindEntryMembers(const object& obj, element (&found)[3], bool (&present)[3]) {
  static const std::uint32_t kWords[3] = {Word("name"), Word("size"), Word("type")};
  present[0] = present[1] = present[2] = false;
  for (auto field : obj) {
    if (field.key.size() != 4) continue;
    std::uint32_t word;
    std::memcpy(&word, field.key.data(), 4);
    const std::size_t i = word == kWords[0] ? 0 : word == kWords[1] ? 1 : word == kWords[2] ? 2 : 3;
    if (i == 3) continue;
    if (present[i]) return false;
    present[i] = true;
    found[i] = field.value;
  }
  return true;
}

// An integer as JsonCpp's isInt/asInt reads it. Declines doubles, whose
// integral test and conversion are JsonCpp's own.
enum class IntRead { kInt, kNotInt, kDecline };
IntRead ReadInt(const element& value, int* out) {
  switch (value.type()) {
    case element_type::INT64: {
      int64_t v = value.get_int64().value_unsafe();
      if (v < INT_MIN || v > INT_MAX) return IntRead::kNotInt;
      *out = static_cast<int>(v);
      return IntRead::kInt;
    }
    case element_type::UINT64:
      return IntRead::kNotInt;  // above INT64_MAX, so above INT_MAX
    case element_type::DOUBLE:
      return IntRead::kDecline;
    default:
      return IntRead::kNotInt;
  }
}

// A lone or paired surrogate escape: JsonCpp and simdjson may decode these
// differently, so texts holding one are declined.
bool HasSurrogateEscape(std::string_view text) {
  for (std::size_t at = text.find("\\u"); at != std::string_view::npos; at = text.find("\\u", at + 2)) {
    if (at + 3 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D')) {
      char c = text[at + 3];
      if ((c >= '8' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) return true;
    }
  }
  return false;
}

}  // namespace

struct FastListingParser::Impl {
  simdjson::dom::parser parser;
  Impl() : parser(simdjson::SIMDJSON_MAXSIZE_BYTES) {
    // Should this fail, the parser's depth differs and every text is declined.
    simdjson::error_code error = parser.allocate(1 << 16, kFastMaxDepth);
    static_cast<void>(error);
  }
};

FastListingParser::FastListingParser() : impl_(std::make_unique<Impl>()) {}
FastListingParser::~FastListingParser() = default;

bool FastListingParser::Read(std::string_view text, ListingReading* out) {
  if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) return false;
  if (HasSurrogateEscape(text)) return false;
  // The parser keeps its maximum depth when it grows.
  element root;
  if (impl_->parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) return false;
  if (impl_->parser.max_depth() != kFastMaxDepth) return false;
  ResetReading(out);

  if (root.type() == element_type::NULL_VALUE) {
    out->verdict = vrixsdk::ReplyReader::kSuccess;
    return true;
  }
  if (root.type() != element_type::OBJECT) {
    out->verdict = vrixsdk::ReplyReader::kMalformed;
    return true;
  }
  // In the order the service writes them (a JSON writer's sorted keys).
  static constexpr std::string_view kRootNames[] = {"code", "data", "msg"};
  constexpr std::size_t kCode = 0, kData = 1, kMsg = 2;
  element top[3];
  bool has[3];
  if (!FindMembers(root.get_object().value_unsafe(), kRootNames, top, has)) return false;

  // The verdict and the walk's code read "code" alike.
  bool code_usable = true;
  if (has[kCode] && top[kCode].type() != element_type::NULL_VALUE) {
    switch (ReadInt(top[kCode], &out->code)) {
      case IntRead::kDecline:
        return false;
      case IntRead::kNotInt:
        code_usable = false;
        break;
      case IntRead::kInt:
        break;
    }
  }
  if (!code_usable) {
    out->verdict = vrixsdk::ReplyReader::kMalformed;
  } else {
    out->verdict = out->code == 0 ? vrixsdk::ReplyReader::kSuccess : vrixsdk::ReplyReader::kFailure;
  }
  if (has[kMsg] && top[kMsg].type() == element_type::STRING) {
    const std::string_view msg = top[kMsg].get_string().value_unsafe();
    out->msg.assign(msg.data(), msg.size());
  }
  if (!code_usable || out->code != 0) return true;

  if (!has[kData] || top[kData].type() == element_type::NULL_VALUE) {
    out->status = ListingReading::kComplete;
    return true;
  }
  if (top[kData].type() != element_type::OBJECT) return true;
  static constexpr std::string_view kDataNames[] = {"files"};
  element files[1];
  bool has_files[1];
  if (!FindMembers(top[kData].get_object().value_unsafe(), kDataNames, files, has_files)) return false;
  if (!has_files[0] || files[0].type() == element_type::NULL_VALUE) {
    out->status = ListingReading::kComplete;
    return true;
  }
  if (files[0].type() != element_type::ARRAY) return true;
  auto array = files[0].get_array().value_unsafe();
  if (array.size() == 0) {
    out->status = ListingReading::kComplete;
    return true;
  }
  out->entries.reserve(array.size());
  constexpr std::size_t kName = 0, kSize = 1, kType = 2;
  for (element entry : array) {
    if (entry.type() != element_type::OBJECT) {
      out->entries.clear();
      return true;
    }
    element member[3];
    bool present[3];
    if (!FindEntryMembers(entry.get_object().value_unsafe(), member, present)) return false;
    int type = 0;
    if (present[kType] && member[kType].type() != element_type::NULL_VALUE) {
      switch (ReadInt(member[kType], &type)) {
        case IntRead::kDecline:
          return false;
        case IntRead::kNotInt:
          out->entries.clear();
          return true;
        case IntRead::kInt:
          break;
      }
    }
    std::string_view name;
    if (present[kName] && member[kName].type() != element_type::NULL_VALUE) {
      if (member[kName].type() != element_type::STRING) {
        out->entries.clear();
        return true;
      }
      name = member[kName].get_string().value_unsafe();
    }
    int64_t size = -1;
    if (present[kSize]) {
      switch (member[kSize].type()) {
        case element_type::INT64: {
          int64_t v = member[kSize].get_int64().value_unsafe();
          if (v >= 0) size = v;
          break;
        }
        case element_type::DOUBLE:
          return false;
        default:
          break;  // above INT64_MAX, text, ...: no usable size
      }
    }
    // One copy of the name's bytes; the entry is moved into place.
    ListingEntry& e = out->entries.emplace_back();
    e.name.assign(name.data(), name.size());
    e.type = type == 1 ? EntryType::kFile : EntryType::kDirectory;
    if (size >= 0) e.size = static_cast<uint64_t>(size);
  }
  out->status = ListingReading::kEntries;
  return true;
}

// ---- the reader handed to the client ---------------------------------------------

vrixsdk::ReplyReader::Verdict ListingReplyReader::Read(const std::string& text) {
  if (!fast_.Read(text, &reading_)) {
    ++declined_;
    ReadListingReplyJsonCpp(text, &reading_);
  }
  return reading_.verdict;
}

}  // namespace vrixsdk

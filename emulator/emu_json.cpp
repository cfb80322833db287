#include "emu_json.h"

#include <memory>
#include <sstream>

#include <json/reader.h>
#include <json/writer.h>

namespace vrixemu::detail {

std::string WriteJson(const Json::Value& value) {
  // One writer per thread: building one per reply costs more than the reply.
  thread_local std::unique_ptr<Json::StreamWriter> writer = [] {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
  }();
  std::ostringstream out;
  writer->write(value, &out);
  return out.str();
}

std::string ErrorJson(int code, const std::string& msg) {
  Json::Value v(Json::objectValue);
  v["code"] = code;
  v["msg"] = msg;
  return WriteJson(v);
}

std::string OkJson(const Json::Value& data) {
  Json::Value v(Json::objectValue);
  v["code"] = 0;
  v["msg"] = "ok";
  v["data"] = data;
  return WriteJson(v);
}

namespace {

// A JSON string as WriteJson writes it with UTF-8 output: quote, backslash
// and the control bytes escaped (the usual short forms, else \u00xx with
// lowercase hex digits), every other byte as it is.
void AppendQuoted(std::string& out, const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void AppendNumber(std::string& out, std::uint64_t n) {
  char digits[20];
  int len = 0;
  do {
    digits[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (len > 0) out += digits[--len];
}

}  // namespace

std::string ListingJson(const std::vector<ListEntry>& entries) {
  std::string out;
  std::size_t room = 48;
  for (const ListEntry& e : entries) room += e.name.size() + 48;
  out.reserve(room);
  out += "{\"code\":0,\"data\":{\"files\":[";
  bool first = true;
  for (const ListEntry& e : entries) {
    out += first ? "{\"name\":" : ",{\"name\":";
    first = false;
    AppendQuoted(out, e.name);
    out += ",\"size\":";
    AppendNumber(out, e.size);
    out += e.is_dir ? ",\"type\":2}" : ",\"type\":1}";
  }
  out += "]},\"msg\":\"ok\"}";
  return out;
}

bool ReadJson(const std::string& text, Json::Value* out, std::string* error) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return reader->parse(text.data(), text.data() + text.size(), out, error);
}

}  // namespace vrixemu::detail

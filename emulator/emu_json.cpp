#include "emu_json.h"

#include <cstdint>
#include <memory>
#include <sstream>
#include <string_view>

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

namespace {

// True for the bytes a JSON string holds as they are: all but the quote,
// the backslash and the control bytes.
bool Plain(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; }

// A JSON string as WriteJson writes it with UTF-8 output: quote, backslash
// and the control bytes escaped (the usual short forms, else \u00xx with
// lowercase hex digits), every other byte as it is. Runs of plain bytes are
// appended whole.
void AppendQuoted(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t run = i;
    while (run < text.size() && Plain(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text.data() + i, run - i);
    if (run == text.size()) break;
    const auto c = static_cast<unsigned char>(text[run]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escape, sizeof escape);
      }
    }
    i = run + 1;
  }
  out += '"';
}

void AppendNumber(std::string& out, std::uint64_t n) {
  char digits[20];
  char* end = digits + sizeof digits;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  out.append(p, static_cast<std::size_t>(end - p));
}

void AppendInt(std::string& out, int n) {
  if (n < 0) out += '-';
  // Through a wider type: the magnitude of INT_MIN is no int.
  const auto wide = static_cast<std::int64_t>(n);
  AppendNumber(out, static_cast<std::uint64_t>(wide < 0 ? -wide : wide));
}

}  // namespace

// The envelopes below are written straight into text, as JsonCpp writes them:
// keys in byte order ("code", "data", "msg"), no blanks.
std::string ErrorJson(int code, const std::string& msg) {
  std::string out;
  out.reserve(msg.size() + 32);
  out += "{\"code\":";
  AppendInt(out, code);
  out += ",\"msg\":";
  AppendQuoted(out, msg);
  out += '}';
  return out;
}

std::string OkJson(const Json::Value& data) {
  // Most replies carry no data (the last page of every listing among them).
  if (data.isNull()) return "{\"code\":0,\"data\":null,\"msg\":\"ok\"}";
  if (data.isObject() && data.empty()) return "{\"code\":0,\"data\":{},\"msg\":\"ok\"}";
  Json::Value v(Json::objectValue);
  v["code"] = 0;
  v["msg"] = "ok";
  v["data"] = data;
  return WriteJson(v);
}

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

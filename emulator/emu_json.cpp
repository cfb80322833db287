#include "emu_json.h"

#include <cstdint>
#include <cstring>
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

// Writes text into a buffer sized beforehand for the longest text that can
// come out, so nothing is checked or grown per piece.
class Cursor {
 public:
  explicit Cursor(char* at) : at_(at) {}
  template <std::size_t N>
  void Put(const char (&literal)[N]) {  // a string literal, without its NUL
    std::memcpy(at_, literal, N - 1);
    at_ += N - 1;
  }
  void Put(const char* bytes, std::size_t n) {
    std::memcpy(at_, bytes, n);
    at_ += n;
  }
  void Put(char c) { *at_++ = c; }
  char* at() const { return at_; }

 private:
  char* at_;
};

// The most bytes Quoted and Number write.
constexpr std::size_t kQuotedPerByte = 6;  // \u00xx
constexpr std::size_t kMaxNumber = 21;     // sign and the 20 digits of 2^64-1

// True for the bytes a JSON string holds as they are: all but the quote,
// the backslash and the control bytes.
bool Plain(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; }

// A JSON string as WriteJson writes it with UTF-8 output: quote, backslash
// and the control bytes escaped (the usual short forms, else \u00xx with
// lowercase hex digits), every other byte as it is. Runs of plain bytes are
// copied whole.
void Quoted(Cursor& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  out.Put('"');
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t run = i;
    while (run < text.size() && Plain(static_cast<unsigned char>(text[run]))) ++run;
    out.Put(text.data() + i, run - i);
    if (run == text.size()) break;
    const auto c = static_cast<unsigned char>(text[run]);
    switch (c) {
      case '"': out.Put("\\\""); break;
      case '\\': out.Put("\\\\"); break;
      case '\b': out.Put("\\b"); break;
      case '\f': out.Put("\\f"); break;
      case '\n': out.Put("\\n"); break;
      case '\r': out.Put("\\r"); break;
      case '\t': out.Put("\\t"); break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.Put(escape, sizeof escape);
      }
    }
    i = run + 1;
  }
  out.Put('"');
}

void Number(Cursor& out, std::uint64_t n) {
  char digits[20];
  char* end = digits + sizeof digits;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  out.Put(p, static_cast<std::size_t>(end - p));
}

void Number(Cursor& out, int n) {
  if (n < 0) out.Put('-');
  // Through a wider type: the magnitude of INT_MIN is no int.
  const auto wide = static_cast<std::int64_t>(n);
  Number(out, static_cast<std::uint64_t>(wide < 0 ? -wide : wide));
}

// Makes `room` bytes, lets `write` fill them and keeps what it wrote.
template <typename Write>
std::string WriteText(std::size_t room, Write write) {
  std::string out(room, '\0');
  Cursor cursor(out.data());
  write(cursor);
  out.resize(static_cast<std::size_t>(cursor.at() - out.data()));
  return out;
}

}  // namespace

// The envelopes below are written straight into text, as JsonCpp writes them:
// keys in byte order ("code", "data", "msg"), no blanks.
std::string ErrorJson(int code, const std::string& msg) {
  return WriteText(32 + kMaxNumber + kQuotedPerByte * msg.size(), [&](Cursor& out) {
    out.Put("{\"code\":");
    Number(out, code);
    out.Put(",\"msg\":");
    Quoted(out, msg);
    out.Put('}');
  });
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
  static constexpr char kHead[] = "{\"code\":0,\"data\":{\"files\":[";
  static constexpr char kTail[] = "]},\"msg\":\"ok\"}";
  // Per entry: ,{"name":"",'size":,"type":1} and the number.
  constexpr std::size_t kEntryRoom = 32 + kMaxNumber;
  std::size_t room = sizeof kHead + sizeof kTail;
  for (const ListEntry& e : entries) room += kEntryRoom + kQuotedPerByte * e.name.size();
  return WriteText(room, [&](Cursor& out) {
    out.Put(kHead);
    bool first = true;
    for (const ListEntry& e : entries) {
      if (!first) out.Put(',');
      first = false;
      out.Put("{\"name\":");
      Quoted(out, e.name);
      out.Put(",\"size\":");
      Number(out, e.size);
      if (e.is_dir) {
        out.Put(",\"type\":2}");
      } else {
        out.Put(",\"type\":1}");
      }
    }
    out.Put(kTail);
  });
}

bool ReadJson(const std::string& text, Json::Value* out, std::string* error) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return reader->parse(text.data(), text.data() + text.size(), out, error);
}

}  // namespace vrixemu::detail

#include "emu_json.h"

#include <array>
#include <cassert>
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
  void MoveTo(char* at) { at_ = at; }

 private:
  char* at_;
};

// How many bytes a JSON string takes for each byte it holds, as WriteJson
// writes it with UTF-8 output: quote and backslash and the control bytes
// with a short form (\b \f \n \r \t) take 2, the other control bytes take 6
// (\u00xx, lowercase hex digits), every other byte stands as it is.
constexpr std::array<std::uint8_t, 256> kQuotedBytes = [] {
  std::array<std::uint8_t, 256> size{};
  for (std::size_t c = 0; c < size.size(); ++c) size[c] = c < 0x20 ? 6 : 1;
  for (char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'}) size[static_cast<unsigned char>(c)] = 2;
  return size;
}();

std::size_t QuotedSize(std::string_view text) {
  std::size_t n = 2;
  for (char c : text) n += kQuotedBytes[static_cast<unsigned char>(c)];
  return n;
}

// Writes the escape of c at p; returns the end.
char* Escaped(char* p, unsigned char c) {
  static const char kHex[] = "0123456789abcdef";
  *p++ = '\\';
  switch (c) {
    case '"': *p++ = '"'; break;
    case '\\': *p++ = '\\'; break;
    case '\b': *p++ = 'b'; break;
    case '\f': *p++ = 'f'; break;
    case '\n': *p++ = 'n'; break;
    case '\r': *p++ = 'r'; break;
    case '\t': *p++ = 't'; break;
    default:
      *p++ = 'u';
      *p++ = '0';
      *p++ = '0';
      *p++ = kHex[c >> 4];
      *p++ = kHex[c & 0xF];
  }
  return p;
}

// Writes QuotedSize(text) bytes. (A local pointer: writes through the
// cursor's own would make the compiler reload it after every byte.)
void Quoted(Cursor& out, std::string_view text) {
  char* p = out.at();
  *p++ = '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (kQuotedBytes[c] == 1) {
      *p++ = ch;
    } else {
      p = Escaped(p, c);
    }
  }
  *p++ = '"';
  out.MoveTo(p);
}

std::size_t NumberSize(std::uint64_t n) {
  std::size_t digits = 1;
  for (; n >= 10; n /= 10) ++digits;
  return digits;
}

// Writes NumberSize(n) bytes.
void Number(Cursor& out, std::uint64_t n) {
  char* const end = out.at() + NumberSize(n);
  char* p = end;
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  out.MoveTo(end);
}

// The magnitude of an int, through a wider type: that of INT_MIN is no int.
std::uint64_t Magnitude(int n) {
  const auto wide = static_cast<std::int64_t>(n);
  return static_cast<std::uint64_t>(wide < 0 ? -wide : wide);
}

// Makes a text of `size` bytes and lets `write` fill it; `write` must write
// exactly that many.
template <typename Write>
std::string WriteText(std::size_t size, Write write) {
  std::string out(size, '\0');
  Cursor cursor(out.data());
  write(cursor);
  assert(cursor.at() == out.data() + out.size());
  return out;
}

}  // namespace

// The envelopes below are written straight into text, as JsonCpp writes them:
// keys in byte order ("code", "data", "msg"), no blanks.
std::string ErrorJson(int code, const std::string& msg) {
  static constexpr char kHead[] = "{\"code\":";
  static constexpr char kMsg[] = ",\"msg\":";
  const std::size_t size = sizeof kHead - 1 + (code < 0 ? 1 : 0) + NumberSize(Magnitude(code)) +
                           sizeof kMsg - 1 + QuotedSize(msg) + 1;
  return WriteText(size, [&](Cursor& out) {
    out.Put(kHead);
    if (code < 0) out.Put('-');
    Number(out, Magnitude(code));
    out.Put(kMsg);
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
  static constexpr char kName[] = "{\"name\":";
  static constexpr char kSize[] = ",\"size\":";
  static constexpr char kDir[] = ",\"type\":2}";
  static constexpr char kFile[] = ",\"type\":1}";
  static constexpr char kTail[] = "]},\"msg\":\"ok\"}";
  static_assert(sizeof kDir == sizeof kFile);
  // The exact size first: the text is written once, into place.
  std::size_t size = sizeof kHead - 1 + sizeof kTail - 1;
  if (!entries.empty()) size += entries.size() - 1;  // the commas between entries
  for (const ListEntry& e : entries) {
    size += sizeof kName - 1 + QuotedSize(e.name) + sizeof kSize - 1 + NumberSize(e.size) +
            sizeof kDir - 1;
  }
  return WriteText(size, [&](Cursor& out) {
    out.Put(kHead);
    bool first = true;
    for (const ListEntry& e : entries) {
      if (!first) out.Put(',');
      first = false;
      out.Put(kName);
      Quoted(out, e.name);
      out.Put(kSize);
      Number(out, e.size);
      if (e.is_dir) {
        out.Put(kDir);
      } else {
        out.Put(kFile);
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

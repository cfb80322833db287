#include "format.h"

#include "vrixsdk/printable.h"

#include <cstdio>

namespace vrixcli {

std::string Decimal(ByteCount n) {
  char buf[40];  // 2^128 has 39 digits
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(n % 10));
    n /= 10;
  } while (n != 0);
  return std::string(p, buf + sizeof buf);
}

std::uint64_t Saturated64(ByteCount n) {
  const std::uint64_t max = ~std::uint64_t{0};
  return n > max ? max : static_cast<std::uint64_t>(n);
}

std::string GroupThousands(ByteCount n) {
  std::string digits = Decimal(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string HumanBytes(ByteCount bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB",
                                       "EiB", "ZiB", "YiB", "RiB", "QiB"};
  if (bytes < 1024) return Decimal(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // Move up while the value would print as 1024.0 or more.
  while (value >= 1023.95 && unit + 1 < sizeof(kUnits) / sizeof(kUnits[0])) {
    value /= 1024.0;
    ++unit;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %s", value, kUnits[unit]);
  return buf;
}

std::string Counted(ByteCount n, const char* one, const char* many) {
  return GroupThousands(n) + " " + (n == 1 ? one : many);
}

std::string HumanSize(ByteCount bytes) {
  static const char kUnits[] = "KMGTPEZYRQ";
  if (bytes < 1024) return Decimal(bytes);
  // The value in tenths of the unit, rounded up, while it needs more than
  // three digits.
  ByteCount unit = 1024;
  std::size_t index = 0;
  auto tenths = [&] { return (bytes * 10 + unit - 1) / unit; };
  while (tenths() >= 10240 && index + 1 < sizeof kUnits - 1) {
    unit *= 1024;
    ++index;
  }
  ByteCount t = tenths();
  if (t < 100) {
    return Decimal(t / 10) + "." + Decimal(t % 10) + kUnits[index];
  }
  // Whole units from 10 on, rounded up; 1024 of a unit is the next unit.
  ByteCount whole = (bytes + unit - 1) / unit;
  if (whole >= 1024 && index + 1 < sizeof kUnits - 1) {
    return "1.0" + std::string(1, kUnits[index + 1]);
  }
  return Decimal(whole) + kUnits[index];
}

namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0 when the byte
// there does not start one (overlong forms, surrogates and values above
// U+10FFFF are not well-formed).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  std::size_t left = text.size() - i;
  auto cont = [&](std::size_t k) { return (byte(k) & 0xC0) == 0x80; };
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    unsigned char b1 = byte(i + 1);
    if (b0 == 0xE0 && b1 < 0xA0) return 0;  // overlong
    if (b0 == 0xED && b1 > 0x9F) return 0;  // UTF-16 surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    unsigned char b1 = byte(i + 1);
    if (b0 == 0xF0 && b1 < 0x90) return 0;  // overlong
    if (b0 == 0xF4 && b1 > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

void AppendU00(std::string* out, unsigned char b) {
  static const char kHex[] = "0123456789abcdef";
  *out += "\\u00";
  *out += kHex[b >> 4];
  *out += kHex[b & 0xF];
}

}  // namespace

void AppendJsonString(std::string* out, std::string_view text) {
  out->reserve(out->size() + text.size() + 2);
  *out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    std::size_t n = Utf8SequenceLength(text, i);
    if (n == 0) {
      AppendU00(out, b);
      ++i;
      continue;
    }
    if (n > 1) {
      out->append(text.substr(i, n));
      i += n;
      continue;
    }
    switch (b) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      case '\b': *out += "\\b"; break;
      case '\f': *out += "\\f"; break;
      default:
        if (b < 0x20) {
          AppendU00(out, b);
        } else {
          *out += static_cast<char>(b);
        }
    }
    ++i;
  }
  *out += '"';
}

std::string JsonString(std::string_view text) {
  std::string out;
  AppendJsonString(&out, text);
  return out;
}

std::string JsonScalar::Text() const { return number ? value : vrixsdk::Printable(value); }

void JsonScalar::AppendJson(std::string* out) const {
  if (number) {
    *out += value;
  } else {
    AppendJsonString(out, value);
  }
}

std::string JsonObject(const JsonMembers& members) {
  std::string out = "{";
  for (const auto& [name, value] : members) {
    if (out.size() > 1) out += ',';
    AppendJsonString(&out, name);
    out += ':';
    value.AppendJson(&out);
  }
  out += '}';
  return out;
}

std::string RecordJson(const Record& record) {
  std::string out = "{";
  for (const auto& [name, value] : record.members) {
    if (out.size() > 1) out += ',';
    AppendJsonString(&out, name);
    out += ':';
    value.AppendJson(&out);
  }
  if (!record.group.empty()) {
    if (out.size() > 1) out += ',';
    AppendJsonString(&out, record.group_name);
    out += ":{";
    bool first = true;
    for (const auto& [name, value] : record.group) {
      if (!first) out += ',';
      first = false;
      AppendJsonString(&out, name);
      out += ':';
      AppendJsonString(&out, value);
    }
    out += '}';
  }
  out += '}';
  return out;
}

std::string RecordText(const Record& record) {
  std::string out;
  for (const auto& [name, value] : record.members) out += name + ": " + value.Text() + "\n";
  for (const auto& [name, value] : record.group) {
    out += record.group_name + ".";
    vrixsdk::AppendPrintable(&out, name);
    out += ": ";
    vrixsdk::AppendPrintable(&out, value);
    out += "\n";
  }
  return out;
}

}  // namespace vrixcli

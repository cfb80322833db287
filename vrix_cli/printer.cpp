#include "printer.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "run_record.h"

namespace vrixcli {

std::string IsoTime(std::int64_t seconds, bool utc) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  if (static_cast<std::int64_t>(t) != seconds ||
      (utc ? gmtime_r(&t, &tm) : localtime_r(&t, &tm)) == nullptr || tm.tm_year + 1900 < 0 ||
      tm.tm_year + 1900 > 9999) {
    return std::to_string(seconds);
  }
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = text;
  if (utc) return out + "Z";
  const long offset = tm.tm_gmtoff;
  const long minutes = std::labs(offset) / 60;
  std::snprintf(text, sizeof text, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return out + text;
}

void Fields::Name(const char* name) {
  if (!body_.empty()) body_ += ',';
  AppendJsonString(&body_, name);
  body_ += ':';
}

Fields& Fields::Text(const char* name, const std::string& value) {
  Name(name);
  AppendJsonString(&body_, value);
  return *this;
}

Fields& Fields::Number(const char* name, ByteCount value) {
  Name(name);
  body_ += Decimal(value);
  return *this;
}

Fields& Fields::Signed(const char* name, std::int64_t value) {
  Name(name);
  body_ += std::to_string(value);
  return *this;
}

Fields& Fields::Fraction(const char* name, double value) {
  char text[64];
  // A value JSON cannot hold is no fraction at all.
  if (!(value == value) || value > 1e300 || value < -1e300) return Null(name);
  std::snprintf(text, sizeof text, "%.3f", value);
  Name(name);
  body_ += text;
  return *this;
}

Fields& Fields::Flag(const char* name, bool value) {
  Name(name);
  body_ += value ? "true" : "false";
  return *this;
}

Fields& Fields::Null(const char* name) {
  Name(name);
  body_ += "null";
  return *this;
}

Fields& Fields::Scalar(const char* name, const JsonScalar& value) {
  Name(name);
  value.AppendJson(&body_);
  return *this;
}

Fields& Fields::Time(const char* name, std::int64_t seconds) {
  return Text(name, IsoTime(seconds, true));
}

Fields& Fields::List(const char* name, const std::vector<std::string>& items) {
  Name(name);
  body_ += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) body_ += ',';
    AppendJsonString(&body_, items[i]);
  }
  body_ += ']';
  return *this;
}

Fields& Fields::Group(const char* name, const std::map<std::string, std::string>& members) {
  if (members.empty()) return *this;
  Name(name);
  body_ += '{';
  bool first = true;
  for (const auto& [k, v] : members) {
    if (!first) body_ += ',';
    first = false;
    AppendJsonString(&body_, k);
    body_ += ':';
    AppendJsonString(&body_, v);
  }
  body_ += '}';
  return *this;
}

Printer::Printer(const Context& ctx)
    : ctx_(ctx), json_(ctx.settings.json), utc_(RunRecord::Current().outputs().utc) {}

void Printer::Record(const Fields& fields, const std::string& text) const {
  // Workers of one command may print at once; each line stays whole.
  static std::mutex lines;
  if (json_) {
    const std::string line = fields.Json() + "\n";
    std::lock_guard<std::mutex> hold(lines);
    ctx_.io.out << line;
  } else if (!text.empty()) {
    std::lock_guard<std::mutex> hold(lines);
    ctx_.io.out << text;
  }
}

void Printer::Event(const Fields& fields, const std::string& text) const {
  Record(fields, text);
  RunRecord& run = RunRecord::Current();
  if (run.logging()) run.Log(RunRecord::Level::kInfo, fields.Json());
}

}  // namespace vrixcli

// The one output layer of the commands. A command describes each thing it
// tells as a record (Fields) and hands it here with the line a person
// reads; the printer writes one or the other:
//   text   as the command wrote it: aligned columns, sizes, times in local
//          ISO 8601 ("2026-12-18T04:05:06+01:00", or "...Z" with --utc);
//   --json one compact JSON object a line, members in the order added,
//          sizes and counts in bytes and units, times RFC 3339 in UTC.
// The vocabulary of the records is written once, in the man page's
// section OUTPUT RECORDS: entries have "path" and "type" ("file"/"dir"),
// events "action", and the last record of a command that changes
// something is {"action":"summary","command":...} (see run_record.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "context.h"
#include "format.h"

namespace vrixcli {

// `seconds` since the epoch as ISO 8601 to the second: local time with its
// offset ("2026-12-18T04:05:06+01:00"), or with `utc` "2026-12-18T03:05:06Z"
// (RFC 3339). A time outside what the calendar functions take is written as
// its number of seconds.
std::string IsoTime(std::int64_t seconds, bool utc);

// The members of one JSON object, in the order added; names are the
// printer's own words, values any bytes.
class Fields {
 public:
  Fields& Text(const char* name, const std::string& value);
  Fields& Number(const char* name, ByteCount value);
  Fields& Signed(const char* name, std::int64_t value);
  // A fraction as "%.3f" (durations in seconds).
  Fields& Fraction(const char* name, double value);
  Fields& Flag(const char* name, bool value);
  Fields& Null(const char* name);
  // Text or a number as format.h holds them.
  Fields& Scalar(const char* name, const JsonScalar& value);
  // RFC 3339 in UTC.
  Fields& Time(const char* name, std::int64_t seconds);
  // An array of text.
  Fields& List(const char* name, const std::vector<std::string>& items);
  // A nested object of text members; left out when empty.
  Fields& Group(const char* name, const std::map<std::string, std::string>& members);

  // The object on one line, without a line end.
  std::string Json() const { return body_.empty() ? "{}" : "{" + body_ + "}"; }

 private:
  void Name(const char* name);
  std::string body_;
};

class Printer {
 public:
  explicit Printer(const Context& ctx);

  bool json() const { return json_; }
  // A time as text output shows it (local, or UTC with --utc).
  std::string TextTime(std::int64_t seconds) const { return IsoTime(seconds, utc_); }

  // With --json the record's line, else `text` as it stands (nothing when
  // empty; a text ends in "\n"). Lines from several threads stay whole.
  void Record(const Fields& fields, const std::string& text) const;
  // The same for something the command did or would do: also a line of
  // the log file (see run_record.h).
  void Event(const Fields& fields, const std::string& text) const;

 private:
  const Context& ctx_;
  bool json_;
  bool utc_;
};

}  // namespace vrixcli

// Reading one listing reply: what the client's check makes of it and what
// the walks read from it, from a single parse. A fast reading (simdjson)
// serves the replies it can read with certainty; every text it declines is
// read by JsonCpp, whose reading is the reference: for every text both give
// the same verdict, code, msg, entries and marker.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vrix/reply_reader.h"
#include "vrixsdk/walk.h"

namespace vrixsdk {

// A listing's entry is the public Entry; the name stays for the readers.
using ListingEntry = Entry;

struct ListingReading {
  enum Status {
    kFailedTry,  // not a usable page: the try failed, with `code` and `msg`
    kComplete,   // no further entries: "data" or "files" missing, null or empty
    kEntries,    // `entries` follow; the next page starts after the last one's name
  };
  vrixsdk::ReplyReader::Verdict verdict = vrixsdk::ReplyReader::kNotJson;
  Status status = kFailedTry;
  int code = 0;     // "code" when it is an integer, else 0
  std::string msg;  // "msg" when it is text, else empty
  std::vector<ListingEntry> entries;
};

bool operator==(const ListingReading& a, const ListingReading& b);

// The reference reading, with Json::Reader as the client uses it.
void ReadListingReplyJsonCpp(const std::string& text, ListingReading* out);

// The fast reading. False, with *out unspecified, when it declines the text
// (anything it cannot read with certainty as JsonCpp would).
class FastListingParser {
 public:
  FastListingParser();
  ~FastListingParser();
  FastListingParser(const FastListingParser&) = delete;
  FastListingParser& operator=(const FastListingParser&) = delete;
  bool Read(std::string_view text, ListingReading* out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The reader a listing request hands to the client: each reply text is
// parsed once, fast where possible, and the reading of the last text read
// (the text the client leaves as its reply) stays available.
class ListingReplyReader : public vrixsdk::ReplyReader {
 public:
  Verdict Read(const std::string& text) override;
  const ListingReading& reading() const { return reading_; }
  ListingReading& reading() { return reading_; }
  // Replies the fast reading declined so far.
  uint64_t declined() const { return declined_; }

 private:
  FastListingParser fast_;
  ListingReading reading_;
  uint64_t declined_ = 0;
};

}  // namespace vrixsdk

// One page of a directory listing as the walks read it, and the three tries
// that fetch it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Json {
class Reader;
}
namespace vrixsdk {
class VRIX;
}

struct ListingEntry {
  std::string name;
  bool is_file;  // "type" 1; every other type, or none, is a directory
};

struct ListingPage {
  enum Status {
    kFailed,    // no try succeeded; `out` ends with the error line
    kComplete,  // no further entries: "files" missing, null or empty
    kEntries,   // entries follow; the next page starts after `last_name`
  };
  Status status = kFailed;
  uint64_t files = 0;                 // entries of type 1 on the page
  std::vector<ListingEntry> entries;  // directories, plus files when kept
  std::string last_name;              // "name" of the page's last entry
};

// Reads one reply text. True for a usable page of code 0; false for a
// failed try, with what could be read of "code" and "msg" (0 and empty
// otherwise). A usable reply is a JSON object whose "code" (missing: 0) is
// an integer, whose "data" is missing, null or an object, whose "files" is
// missing, null or an array, and whose entries are objects with an integer
// "type" and a text "name" where present.
bool ParseListingReply(Json::Reader& reader, const std::string& rsp,
                       bool keep_files, ListingPage* page, int* code,
                       std::string* msg);

// One listing request: "bucketId", "path" and, when not empty, "marker".
// Appends "false : <reply>" to *out when the client reports failure; returns
// the reply text in every case.
std::string ListPage(vrixsdk::VRIX* vrix, const std::string& bucketid,
                     const std::string& path, const std::string& marker,
                     std::string* out);

// Fetches the page of `path` after `marker` with up to three tries, without
// a pause. The lines the walk prints for it ("false : <reply>" for each try
// the client reports failed, the error line after the third failure) are
// appended to *out rather than printed, so callers choose when to print.
void FetchListingPage(vrixsdk::VRIX* vrix, Json::Reader& reader,
                      const std::string& bucketid, const std::string& path,
                      const std::string& marker, bool keep_files,
                      ListingPage* page, std::string* out);

// The line that ends a directory whose listing cannot be paged on: its last
// entry has an empty name, or the same name as the marker just sent.
std::string NoAdvanceLine(const std::string& path, const std::string& marker);

// Appends a printf "%s" rendering of text: up to its first NUL byte.
void AppendCString(std::string* out, const std::string& text);

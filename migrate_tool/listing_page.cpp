/*
 * Turns one listing request into a ListingPage. ListPage sends the request, and ParseListingReply
 * checks the JSON reply and fills the page. FetchListingPage tries up to three times before
 * marking the page failed. Text meant for the user is appended to an `out` string rather than
 * printed, so the caller decides when it appears.
 */
#include "listing_page.h"

// The walks parse replies with the same reader the client judges them with.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <json/json.h>

#include <map>

#include "vrixsdk/VRIX.h"

namespace {

// Parses with the same reader the client judges replies with; a reply deep
// enough to exceed the reader's nesting limit throws, which is a failed try.
bool ParseJson(Json::Reader& reader, const std::string& text, Json::Value* root) {
  try {
    return reader.parse(text, *root);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void AppendCString(std::string* out, const std::string& text) {
  // Appends only up to the first NUL, so printed text holding one is cut there.
  out->append(text.c_str());
}

// True only for a usable reply; code and msg keep what was read even on false, so the caller can
// report the last try.
bool ParseListingReply(Json::Reader& reader, const std::string& rsp,
                       bool keep_files, ListingPage* page, int* code,
                       std::string* msg) {
  *code = 0;
  msg->clear();
  Json::Value root;
  if (!ParseJson(reader, rsp, &root) || !root.isObject()) return false;

  const Json::Value& code_value = root["code"];
  const Json::Value& msg_value = root["msg"];
  if (msg_value.isString()) *msg = msg_value.asString();
  // An absent code counts as 0; a code that is not an integer rejects the reply.
  if (!code_value.isNull()) {
    if (!code_value.isInt()) return false;
    *code = code_value.asInt();
  }
  if (*code != 0) return false;

  const Json::Value& data = root["data"];
  // A null data, or a missing or empty files list, means no more entries: kComplete, with entries,
  // files and last_name left as they were.
  if (data.isNull()) {
    page->status = ListingPage::kComplete;
    return true;
  }
  if (!data.isObject()) return false;
  const Json::Value& files = data["files"];
  if (files.isNull() || (files.isArray() && files.empty())) {
    page->status = ListingPage::kComplete;
    return true;
  }
  if (!files.isArray()) return false;

  // Reset only here, so a reply rejected partway leaves a partly filled page that the next try
  // clears.
  page->files = 0;
  page->entries.clear();
  for (Json::Value::ArrayIndex index = 0; index < files.size(); ++index) {
    const Json::Value& entry = files[index];
    if (!entry.isObject()) return false;
    const Json::Value& type = entry["type"];
    const Json::Value& name = entry["name"];
    if (!(type.isNull() || type.isInt()) || !(name.isNull() || name.isString())) {
      return false;
    }
    // Only type 1 is a file; a missing type or any other number is a directory.
    bool is_file = !type.isNull() && type.asInt() == 1;
    if (is_file) ++page->files;
    // Without keep_files, files are counted but not kept: 3 files and 2 directories give files 3
    // and 2 entries.
    if (!is_file || keep_files) {
      page->entries.push_back(ListingEntry{name.isNull() ? std::string() : name.asString(), is_file});
    }
    // last_name comes from the last entry of any kind, so the next marker holds even when files
    // are dropped.
    if (index + 1 == files.size()) {
      page->last_name = name.isNull() ? std::string() : name.asString();
    }
  }
  page->status = ListingPage::kEntries;
  return true;
}

std::string ListPage(vrixsdk::VRIX* vrix, const std::string& bucketid,
                     const std::string& path, const std::string& marker,
                     std::string* out) {
  std::map<std::string, std::string> param;
  param["bucketId"] = bucketid;
  param["path"] = path;
  // The first page is asked for without a marker.
  if (!marker.empty()) param["marker"] = marker;
  std::string rsp;
  if (!vrix->LISTFILE(rsp, param)) {
    out->append("false : ");
    AppendCString(out, rsp);
  }
  return rsp;
}

void FetchListingPage(vrixsdk::VRIX* vrix, Json::Reader& reader,
                      const std::string& bucketid, const std::string& path,
                      const std::string& marker, bool keep_files,
                      ListingPage* page, std::string* out) {
  int code = 0;
  std::string msg;
  for (int trytimes = 3; trytimes > 0; --trytimes) {
    // Each failed request also appends its own "false : " text to out.
    std::string rsp = ListPage(vrix, bucketid, path, marker, out);
    if (ParseListingReply(reader, rsp, keep_files, page, &code, &msg)) return;
  }
  // code and msg are the last try's values; a reply that was not JSON leaves code 0.
  page->status = ListingPage::kFailed;
  char head[64];
  snprintf(head, sizeof head, "error: code[%d], msg[", code);
  out->append(head);
  AppendCString(out, msg);
  out->append("]\n");
}

// Used when a page's last name is empty or equals the marker just sent.
std::string NoAdvanceLine(const std::string& path, const std::string& marker) {
  std::string line = "error: listing of dir[";
  AppendCString(&line, path);
  line += "] does not advance past marker[";
  AppendCString(&line, marker);
  line += "]\n";
  return line;
}

#pragma GCC diagnostic pop

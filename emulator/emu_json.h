// Compact JSON text for replies. Strings are written byte for byte (only
// quotes, backslashes and control bytes are escaped), so names that are not
// UTF-8 reach the client unchanged.
#pragma once

#include <string>
#include <vector>

#include <json/value.h>

#include "emu_result.h"

namespace vrixemu::detail {

std::string WriteJson(const Json::Value& value);
// {"code":code,"msg":msg}, the same bytes as WriteJson of that object.
std::string ErrorJson(int code, const std::string& msg);
// {"code":0,"msg":"ok","data":data}, the same bytes as WriteJson of that
// object; without JsonCpp when data is null or an empty object.
std::string OkJson(const Json::Value& data);
// The reply to a listing page with at least one entry, written straight into
// text: the same bytes as OkJson of {"files":[{"name","size","type"}...]}
// (keys in JsonCpp's order, strings escaped as WriteJson escapes them) at a
// fraction of the cost, since listing pages are most of the traffic.
std::string ListingJson(const std::vector<ListEntry>& entries);
// Parses a JSON text; false (and *error) when it is not JSON.
bool ReadJson(const std::string& text, Json::Value* out, std::string* error);

}  // namespace vrixemu::detail

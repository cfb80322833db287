// Compact JSON text for replies. Strings are written byte for byte (only
// quotes, backslashes and control bytes are escaped), so names that are not
// UTF-8 reach the client unchanged.
#pragma once

#include <string>

#include <json/value.h>

namespace vrixemu::detail {

std::string WriteJson(const Json::Value& value);
// {"code":code,"msg":msg}
std::string ErrorJson(int code, const std::string& msg);
// {"code":0,"msg":"ok","data":data}
std::string OkJson(const Json::Value& data);
// Parses a JSON text; false (and *error) when it is not JSON.
bool ReadJson(const std::string& text, Json::Value* out, std::string* error);

}  // namespace vrixemu::detail

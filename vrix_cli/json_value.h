// Writing a parsed service reply (or part of one) back out as JSON that is
// valid whatever bytes its strings hold.
#pragma once

#include <string>

#include <json/value.h>

namespace vrixcli {

// Compact JSON; strings through AppendJsonString, members in the order
// JsonCpp keeps them (by name).
void AppendJsonValue(std::string* out, const Json::Value& value);

// A scalar as a person reads it: strings as they are (through Printable),
// numbers and booleans in JSON form, arrays and objects as compact JSON.
std::string TextOfValue(const Json::Value& value);

// Parses a reply text; false when it is not JSON.
bool ParseJson(const std::string& text, Json::Value* out);

}  // namespace vrixcli

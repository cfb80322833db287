#include "json_value.h"

#include <memory>

#include <json/reader.h>
#include <json/writer.h>

#include "format.h"
#include "printable.h"

namespace vrixcli {

void AppendJsonValue(std::string* out, const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue: *out += "null"; break;
    case Json::intValue: *out += std::to_string(value.asLargestInt()); break;
    case Json::uintValue: *out += std::to_string(value.asLargestUInt()); break;
    case Json::booleanValue: *out += value.asBool() ? "true" : "false"; break;
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      value.getString(&begin, &end);
      AppendJsonString(out, std::string_view(begin, static_cast<std::size_t>(end - begin)));
      break;
    }
    case Json::realValue: {
      Json::StreamWriterBuilder builder;
      builder["indentation"] = "";
      *out += Json::writeString(builder, value);
      break;
    }
    case Json::arrayValue: {
      *out += '[';
      for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
        if (i != 0) *out += ',';
        AppendJsonValue(out, value[i]);
      }
      *out += ']';
      break;
    }
    case Json::objectValue: {
      *out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) *out += ',';
        first = false;
        AppendJsonString(out, it.name());
        *out += ':';
        AppendJsonValue(out, *it);
      }
      *out += '}';
      break;
    }
  }
}

std::string TextOfValue(const Json::Value& value) {
  if (value.isString()) {
    const char* begin = nullptr;
    const char* end = nullptr;
    value.getString(&begin, &end);
    return Printable(std::string_view(begin, static_cast<std::size_t>(end - begin)));
  }
  std::string out;
  AppendJsonValue(&out, value);
  return out;
}

bool ParseJson(const std::string& text, Json::Value* out) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), out, &errors);
}

}  // namespace vrixcli

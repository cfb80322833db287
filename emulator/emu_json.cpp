#include "emu_json.h"

#include <memory>
#include <sstream>

#include <json/reader.h>
#include <json/writer.h>

namespace vrixemu::detail {

std::string WriteJson(const Json::Value& value) {
  // One writer per thread: building one per reply costs more than the reply.
  thread_local std::unique_ptr<Json::StreamWriter> writer = [] {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
  }();
  std::ostringstream out;
  writer->write(value, &out);
  return out.str();
}

std::string ErrorJson(int code, const std::string& msg) {
  Json::Value v(Json::objectValue);
  v["code"] = code;
  v["msg"] = msg;
  return WriteJson(v);
}

std::string OkJson(const Json::Value& data) {
  Json::Value v(Json::objectValue);
  v["code"] = 0;
  v["msg"] = "ok";
  v["data"] = data;
  return WriteJson(v);
}

bool ReadJson(const std::string& text, Json::Value* out, std::string* error) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return reader->parse(text.data(), text.data() + text.size(), out, error);
}

}  // namespace vrixemu::detail

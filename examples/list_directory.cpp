// Lists one directory of a bucket, every page of it: one line per entry,
// directories with a closing "/".
//
//   list_directory BUCKET [PATH]        (PATH "/" by default)
//
// The account comes from VRIX_APP_ID, VRIX_SECRET_KEY and VRIX_SECRET_ID
// (may be unset); the hosts and time-outs from the VRIX_* client settings.
#include <vrixsdk/VRIX.h>

#include <json/json.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

namespace {

const char* GetEnv(const char* name) { return std::getenv(name); }

std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

// Names come from the service: control bytes print as \xHH so that no name
// can break or forge a line of the listing.
std::string Printable(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool ParseJson(const std::string& text, Json::Value* value) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return reader->parse(text.data(), text.data() + text.size(), value, nullptr);
}

// The entries of a listing reply {"code":0,"data":{"files":[...]}}; null
// when the reply has none (the end of the directory) or is of another shape.
Json::Value EntriesOf(const Json::Value& reply) {
  if (!reply.isObject() || !reply["data"].isObject()) return Json::Value();
  return reply["data"]["files"];
}

// An entry's name and whether it is a file ("type" 1); other shapes read as
// an unnamed directory.
std::string NameOf(const Json::Value& entry) {
  return entry.isObject() && entry["name"].isString() ? entry["name"].asString() : "";
}
bool IsFile(const Json::Value& entry) {
  return entry.isObject() && entry["type"].isInt() && entry["type"].asInt() == 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::cerr << "usage: list_directory BUCKET [PATH]\n";
    return 2;
  }
  const std::string bucket = argv[1];
  const std::string path = argc == 3 ? argv[2] : "/";

  vrixsdk::ClientOptions options;
  std::string error;
  if (!vrixsdk::ClientOptionsFromEnvironment(GetEnv, &options, &error)) {
    std::cerr << "list_directory: " << error << '\n';
    return 2;
  }
  vrixsdk::VRIX client(EnvOr("VRIX_APP_ID", ""), EnvOr("VRIX_SECRET_KEY", ""),
                       EnvOr("VRIX_SECRET_ID", ""), options);

  // Pages follow one another by "marker", the name of the previous page's
  // last entry; a reply without entries ends the listing.
  std::string marker;
  for (;;) {
    vrixsdk::VRIXParams param{{"bucketId", bucket}, {"path", path}};
    if (!marker.empty()) param["marker"] = marker;
    std::string response;
    Json::Value reply;
    if (!client.LISTFILE(response, param) || !ParseJson(response, &reply)) {
      std::cerr << "list_directory: " << response;
      if (!client.LastTransfer().error.empty()) {
        std::cerr << "list_directory: " << client.LastTransfer().error << '\n';
      }
      return 1;
    }
    const Json::Value files = EntriesOf(reply);
    if (!files.isArray() || files.empty()) break;
    for (const Json::Value& entry : files) {
      const std::string name = NameOf(entry);
      std::cout << Printable(name) << (IsFile(entry) ? "" : "/") << '\n';
    }
    const std::string next = NameOf(files[files.size() - 1]);
    if (next.empty() || next == marker) {
      std::cerr << "list_directory: the listing does not advance past \""
                << Printable(marker) << "\"\n";
      return 1;
    }
    marker = next;
  }
  return 0;
}

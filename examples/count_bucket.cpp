// Counts the files and directories of a whole bucket, walking every
// directory's listing page by page.
//
//   count_bucket BUCKET
//
// The account comes from VRIX_APP_ID, VRIX_SECRET_KEY and VRIX_SECRET_ID
// (may be unset); the hosts and time-outs from the VRIX_* client settings.
#include <vrixsdk/VRIX.h>

#include <json/json.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* GetEnv(const char* name) { return std::getenv(name); }

std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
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

// One page of the listing of `path`, or false with the reason on stderr.
bool ListPage(vrixsdk::VRIX& client, const std::string& bucket, const std::string& path,
              const std::string& marker, Json::Value* files) {
  vrixsdk::VRIXParams param{{"bucketId", bucket}, {"path", path}};
  if (!marker.empty()) param["marker"] = marker;
  std::string response;
  Json::Value reply;
  if (!client.LISTFILE(response, param) || !ParseJson(response, &reply)) {
    std::cerr << "count_bucket: listing " << path << " failed: " << response;
    if (!client.LastTransfer().error.empty()) {
      std::cerr << "count_bucket: " << client.LastTransfer().error << '\n';
    }
    return false;
  }
  *files = EntriesOf(reply);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: count_bucket BUCKET\n";
    return 2;
  }
  const std::string bucket = argv[1];

  vrixsdk::ClientOptions options;
  std::string error;
  if (!vrixsdk::ClientOptionsFromEnvironment(GetEnv, &options, &error)) {
    std::cerr << "count_bucket: " << error << '\n';
    return 2;
  }
  vrixsdk::VRIX client(EnvOr("VRIX_APP_ID", ""), EnvOr("VRIX_SECRET_KEY", ""),
                       EnvOr("VRIX_SECRET_ID", ""), options);

  // Directories still to walk, as "/a/b/" paths; an explicit stack keeps the
  // depth of the tree off the call stack.
  std::vector<std::string> pending{"/"};
  std::uint64_t files_count = 0;
  std::uint64_t directories = 0;
  while (!pending.empty()) {
    const std::string path = pending.back();
    pending.pop_back();
    std::string marker;
    for (;;) {
      Json::Value files;
      if (!ListPage(client, bucket, path, marker, &files)) return 1;
      if (!files.isArray() || files.empty()) break;  // the directory is complete
      for (const Json::Value& entry : files) {
        if (IsFile(entry)) {
          ++files_count;
        } else {
          // A name that is not one path step would walk a directory again.
          const std::string name = NameOf(entry);
          if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
            std::cerr << "count_bucket: " << path << " lists a directory without a usable name\n";
            return 1;
          }
          ++directories;
          pending.push_back(path + name + "/");
        }
      }
      const std::string next = NameOf(files[files.size() - 1]);
      if (next.empty() || next == marker) {
        std::cerr << "count_bucket: the listing of " << path << " does not advance\n";
        return 1;
      }
      marker = next;
    }
  }
  std::cout << "files: " << files_count << "\ndirectories: " << directories << '\n';
  return 0;
}

// INI store: any file loads without harm; what was loaded, plus one item set
// with WriteItem, is written and loads back as the same store, and writing
// that store again gives the same bytes.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_check.h"
#include "ini_parser.h"

namespace {

using Store = std::map<std::string, Comm_Config::ConfigType>;

Store Dump(Comm_Config& config) {
  Store store;
  std::vector<std::string> names;
  config.getSectionList(names);
  for (const std::string& name : names) config.getSection(name, store[name]);
  return store;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder for the files of every run, in memory where the system has one
// (each write is flushed to disk); removed at exit.
struct WorkFolder {
  std::string path;
  WorkFolder() {
    path = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    path += "/fuzz_ini.XXXXXX";
    FUZZ_CHECK(mkdtemp(&path[0]) != nullptr);
  }
  ~WorkFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

const std::string& WorkDir() {
  static const WorkFolder folder;
  return folder.path;
}

// A value as a loaded file can hold it: no line feed, NUL or "[", no spaces
// at either end, short enough for one line.
std::string Representable(std::string value) {
  std::string out;
  for (char c : value) {
    if (c != '\n' && c != '\0' && c != '[') out += c;
  }
  out = out.substr(0, 200);
  const auto first = out.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string value = Representable(in.ConsumeRandomLengthString(256));
  const std::string text = in.ConsumeRemainingBytesAsString();
  const std::string path = WorkDir() + "/c.ini";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }

  Comm_Config config(path);
  const int loaded = config.Init();
  FUZZ_CHECK(loaded == 0 || loaded == -1);
  // The item goes into the first section with a name, so the store never
  // consists of the empty-named section alone (which the format cannot hold).
  std::vector<std::string> names;
  config.getSectionList(names);
  std::string section = "s";
  for (const std::string& name : names) {
    if (!name.empty()) {
      section = name;
      break;
    }
  }
  FUZZ_CHECK(config.WriteItem(section, "fuzz", value) == 0);
  const std::string written = ReadAll(path);
  const Store expected = Dump(config);

  Comm_Config reread(path);
  FUZZ_CHECK(reread.Init() == 0);
  FUZZ_CHECK(Dump(reread) == expected);
  std::string got;
  reread.ReadItem(section, "fuzz", "(missing)", got);
  FUZZ_CHECK(got == value);

  FUZZ_CHECK(reread.WriteItem(section, "fuzz", value) == 0);
  FUZZ_CHECK(ReadAll(path) == written);
  return 0;
}

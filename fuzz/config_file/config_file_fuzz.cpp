// The configuration reader: any bytes parse without harm; the sections it
// finds tile the text from their first section line to the end, each
// starting a line; and what it reads is what the tools' INI reader loads
// from the same bytes (the last of a repeated section, nothing before the
// first section, nothing after a line too long), so vrix and the tools
// never read one file two ways.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "vrixsdk/profile_file.h"
#include "fuzz_check.h"
#include "ini_parser.h"

namespace {

using Store = std::map<std::string, Comm_Config::ConfigType>;

struct WorkFolder {
  std::string path;
  WorkFolder() {
    path = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    path += "/fuzz_config.XXXXXX";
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const vrixsdk::ConfigText parsed = vrixsdk::ParseConfigText(text);
  FUZZ_CHECK(parsed.text == text);
  for (std::size_t i = 0; i < parsed.sections.size(); ++i) {
    const vrixsdk::ConfigSection& s = parsed.sections[i];
    FUZZ_CHECK(s.begin < s.end && s.end <= text.size());
    FUZZ_CHECK(s.begin == 0 || text[s.begin - 1] == '\n');
    if (i + 1 < parsed.sections.size()) FUZZ_CHECK(s.end == parsed.sections[i + 1].begin);
  }
  if (!parsed.sections.empty()) FUZZ_CHECK(parsed.sections.back().end == text.size());

  // The tools' reader on the same bytes.
  const std::string path = WorkDir() + "/c.ini";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  Comm_Config tools(path);
  const int loaded = tools.Init();
  const bool unclosed = parsed.fault.find("has no \"]\"") != std::string::npos;
  FUZZ_CHECK((loaded == -1) == unclosed);
  if (unclosed) return 0;
  Store expected;
  for (std::size_t i = 0; i < parsed.sections.size(); ++i) {
    const vrixsdk::ConfigSection& s = parsed.sections[i];
    // The last section is stored only with a name.
    if (i + 1 == parsed.sections.size() && s.name.empty()) continue;
    Comm_Config::ConfigType& keys = expected[s.name];
    keys.clear();
    for (const auto& [key, item] : s.keys) keys[key] = item.value;
  }
  std::vector<std::string> names;
  tools.getSectionList(names);
  Store got;
  for (const std::string& name : names) tools.getSection(name, got[name]);
  FUZZ_CHECK(got == expected);

  // The file as every command reads it gives the same.
  vrixsdk::ConfigText read;
  std::string why;
  FUZZ_CHECK(vrixsdk::ReadConfigFile(path, &read, &why) ==
             (text.size() > vrixsdk::kMaxConfigBytes ? vrixsdk::ConfigRead::kFailed
                                                     : vrixsdk::ConfigRead::kRead));
  if (text.size() <= vrixsdk::kMaxConfigBytes) FUZZ_CHECK(read.text == text);
  return 0;
}

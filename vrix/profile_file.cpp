#include "vrixsdk/profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace vrixsdk {
namespace {

std::string_view TrimSpaces(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::string_view();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::vector<const ConfigSection*> ConfigText::Named(const std::string& name) const {
  std::vector<const ConfigSection*> found;
  for (const ConfigSection& s : sections) {
    if (s.name == name) found.push_back(&s);
  }
  return found;
}

ConfigText ParseConfigText(std::string text) {
  ConfigText out;
  out.text = std::move(text);
  const std::string_view all(out.text);
  std::size_t number = 0;
  for (std::size_t start = 0; start < all.size();) {
    ++number;
    const std::size_t feed = all.find('\n', start);
    const std::size_t stop = feed == std::string_view::npos ? all.size() : feed;
    std::string_view line = all.substr(start, stop - start);
    const std::size_t line_begin = start;
    start = feed == std::string_view::npos ? all.size() : feed + 1;
    if (line.size() > kMaxConfigLine) {
      out.fault = "line " + std::to_string(number) + " is longer than " +
                  std::to_string(kMaxConfigLine) + " bytes; nothing from there on would be read";
      out.fault_line = number;
      break;
    }
    line = line.substr(0, line.find('\0'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = TrimSpaces(line);
    if (line.empty()) continue;
    const std::size_t open = line.find('[');
    if (open != std::string_view::npos) {
      const std::size_t close = line.rfind(']');
      if (close == std::string_view::npos) {
        out.fault = "line " + std::to_string(number) + " opens a section with \"[\" but has no \"]\"";
        out.fault_line = number;
        break;
      }
      if (!out.sections.empty()) out.sections.back().end = line_begin;
      ConfigSection section;
      section.name = std::string(close > open ? line.substr(open + 1, close - open - 1)
                                              : line.substr(open + 1));
      section.line = number;
      section.begin = line_begin;
      out.sections.push_back(std::move(section));
      continue;
    }
    if (line[0] == ';' || line[0] == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    auto& keys = out.sections.empty() ? out.before_sections : out.sections.back().keys;
    keys[std::string(TrimSpaces(line.substr(0, eq)))] =
        ConfigKey{std::string(TrimSpaces(line.substr(eq + 1))), number};
  }
  if (!out.sections.empty()) out.sections.back().end = all.size();
  if (!out.fault.empty() && !out.sections.empty()) {
    // Nothing past the fault was parsed: the last section ends at the end.
    out.sections.back().end = all.size();
  }
  return out;
}

ConfigRead ReadConfigFile(const std::string& path, ConfigText* out, std::string* why) {
  // Without waiting: a FIFO with no writer would hold the open for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    struct stat st;
    if (err == ENOENT && ::lstat(path.c_str(), &st) != 0) return ConfigRead::kAbsent;
    *why = err == ENOENT ? "a symbolic link to nothing" : std::strerror(err);
    return ConfigRead::kFailed;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *why = std::strerror(errno);
    return ConfigRead::kFailed;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = S_ISDIR(st.st_mode) ? "a directory, not a file" : "not a regular file";
    return ConfigRead::kFailed;
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxConfigBytes) {
    *why = "larger than " + std::to_string(kMaxConfigBytes) + " bytes";
    return ConfigRead::kFailed;
  }
  // A file that grows while it is read is bounded all the same.
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = std::strerror(errno);
      return ConfigRead::kFailed;
    }
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > kMaxConfigBytes) {
      *why = "larger than " + std::to_string(kMaxConfigBytes) + " bytes";
      return ConfigRead::kFailed;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  *out = ParseConfigText(std::move(text));
  return ConfigRead::kRead;
}

const char* ToolsKeyOf(const std::string& profile_key) {
  static const std::pair<const char*, const char*> kKeys[] = {
      {"app_id", "SrcStorageAppId"},
      {"secret_id", "SrcStorageAccessKey"},
      {"secret_key", "SrcStorageSecretKey"},
      {"bucket", "SrcStorageBucket"},
  };
  for (const auto& [key, tools_key] : kKeys) {
    if (profile_key == key) return tools_key;
  }
  return nullptr;
}

ProfileSection ChooseProfileSection(const ConfigText& file, const std::string& name) {
  auto has = [&](const std::string& section) { return !file.Named(section).empty(); };
  ProfileSection chosen;
  if (!name.empty()) {
    const std::string section = name == "default" ? "default" : "profile " + name;
    if (has(section)) chosen.section = section;
  } else if (has("default")) {
    chosen.section = "default";
  } else if (has(kToolsSection)) {
    chosen.section = kToolsSection;
    chosen.tools_form = true;
  }
  return chosen;
}

}  // namespace vrixsdk

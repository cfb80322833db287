#include "ini_parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

// Longest line the reader accepts, a trailing carriage return included.
constexpr std::size_t kMaxLineLength = 1023;

// Writes all of `data` to `fd`; false on any error.
bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The file a write replaces: the target of a symbolic link, so the link
// survives the rewrite.
std::string ResolveTarget(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
  return path;
}

}  // namespace

Comm_Config::Comm_Config(const std::string& configfile) : m_config(configfile) {}

Comm_Config::~Comm_Config() {}

Comm_Config& Comm_Config::operator=(const Comm_Config& file) {
  m_config = file.m_config;
  m_section = file.m_section;
  return *this;
}

int Comm_Config::Init() { return LoadFile(); }

int Comm_Config::getSection(const std::string& name, ConfigType& section) {
  auto it = m_section.find(name);
  if (it == m_section.end()) return -1;
  section = it->second;
  return 0;
}

int Comm_Config::getSectionList(std::vector<std::string>& sectionlist) {
  for (const auto& entry : m_section) sectionlist.push_back(entry.first);
  return 0;
}

int Comm_Config::ReadItem(const std::string& section, const std::string& key,
                          const std::string& defaultvalue,
                          std::string& itemvalue) const {
  auto sec = m_section.find(section);
  if (sec != m_section.end()) {
    auto item = sec->second.find(key);
    if (item != sec->second.end()) {
      itemvalue = item->second;
      return 0;
    }
  }
  itemvalue = defaultvalue;
  return 0;
}

int Comm_Config::WriteItem(const std::string& section, const std::string& key,
                           const std::string& value) {
  m_section[section][key] = value;
  return WriteFile();
}

void Comm_Config::dumpinfo() {
  std::string text = Serialize();
  std::fwrite(text.data(), 1, text.size(), stdout);
}

const std::string& Comm_Config::FileName() const { return m_config; }

int Comm_Config::TrimString(std::string& str) {
  if (str.empty()) return 0;
  std::string::size_type first = str.find_first_not_of(' ');
  if (first == std::string::npos) {
    str.clear();
    return 0;
  }
  std::string::size_type last = str.find_last_not_of(' ');
  str = str.substr(first, last - first + 1);
  return 0;
}

int Comm_Config::LoadFile() {
  std::ifstream in(m_config.c_str(), std::ios::in | std::ios::binary);
  if (!in.is_open()) return -1;

  std::string section_name;
  bool getsection = false;
  ConfigType keyvalue;
  std::string line;

  while (std::getline(in, line)) {
    if (line.size() > kMaxLineLength) break;  // ends the load as at end of file
    std::string::size_type nul = line.find('\0');
    if (nul != std::string::npos) line.resize(nul);
    if (line.empty()) continue;
    if (line.back() == '\r') {
      line.pop_back();
      if (line.empty()) continue;
    }
    TrimString(line);

    std::string::size_type open = line.find('[');
    if (open != std::string::npos) {
      std::string::size_type close = line.rfind(']');
      if (close == std::string::npos) return -1;  // pairs of this section dropped
      if (getsection) m_section[section_name] = keyvalue;
      if (close > open) {
        section_name = line.substr(open + 1, close - open - 1);
      } else {
        section_name = line.substr(open + 1);
      }
      getsection = true;
      keyvalue.clear();
      continue;
    }
    if (line[0] == ';' || line[0] == '#') continue;
    std::string::size_type eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    TrimString(key);
    TrimString(value);
    keyvalue[key] = value;
  }

  if (!section_name.empty()) m_section[section_name] = keyvalue;
  return 0;
}

std::string Comm_Config::Serialize() const {
  std::string text;
  for (const auto& sec : m_section) {
    text += '[';
    text += sec.first;
    text += "]\n";
    for (const auto& item : sec.second) {
      text += item.first;
      text += '=';
      text += item.second;
      text += '\n';
    }
  }
  return text;
}

int Comm_Config::WriteFile() {
  const std::string target = ResolveTarget(m_config);
  std::string tmp_path = target + ".tmpXXXXXX";
  int fd = ::mkstemp(&tmp_path[0]);
  if (fd < 0) return -1;

  // The new file takes the original's permission bits, or those a newly
  // created file would get.
  struct stat st;
  mode_t mode;
  if (::stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }

  bool ok = WriteAll(fd, Serialize()) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(tmp_path.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp_path.c_str());
    return -1;
  }
  return 0;
}

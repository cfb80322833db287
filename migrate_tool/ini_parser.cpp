#include "ini_parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Opens `path` for reading only when it names a regular file (a symbolic link
// to one included); -1 otherwise. The open does not wait: a FIFO without a
// writer, a device or a directory is refused at once instead of blocking the
// load. The check is made on the opened descriptor, so the file cannot be
// swapped between check and read.
int OpenRegularFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads a descriptor line by line. A line ends at a line feed (not part of
// it) or at the end of the file. Memory stays bounded by the longest line
// the caller accepts: a longer line is reported as too long without being
// read to its end.
class LineReader {
 public:
  LineReader(int fd, std::size_t max_line) : fd_(fd), max_line_(max_line) {}

  enum class Result { kLine, kTooLong, kEnd, kError };

  Result Next(std::string& line) {
    line.clear();
    while (true) {
      const char* start = buf_ + pos_;
      const char* nl = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
      const std::size_t take = nl ? static_cast<std::size_t>(nl - start) : len_ - pos_;
      if (line.size() + take > max_line_) return Result::kTooLong;
      line.append(start, take);
      pos_ += take;
      if (nl) {
        ++pos_;
        return Result::kLine;
      }
      ssize_t n = ::read(fd_, buf_, sizeof buf_);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Result::kError;
      }
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
      if (n == 0) return line.empty() ? Result::kEnd : Result::kLine;
    }
  }

 private:
  int fd_;
  std::size_t max_line_;
  char buf_[8192];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

// The line of a pair as the writer emits it. The reader drops one carriage
// return at the end of a line, so a line whose text ends in one gets a CRLF
// line end: its own carriage return then survives the next load. Every other
// line ends in a bare line feed.
void AppendLine(std::string& text, const std::string& line) {
  text += line;
  if (!line.empty() && line.back() == '\r') text += '\r';
  text += '\n';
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
  // A path that is not a regular file (directory, FIFO, device) fails like
  // one that cannot be opened.
  const int fd = OpenRegularFile(m_config);
  if (fd < 0) return -1;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  LineReader reader(fd, kMaxLineLength);

  std::string section_name;
  bool getsection = false;
  ConfigType keyvalue;
  std::string line;

  while (true) {
    const LineReader::Result got = reader.Next(line);
    if (got == LineReader::Result::kError) return -1;  // as an unreadable file
    // The end of the file, or a line too long that ends the load as there.
    if (got != LineReader::Result::kLine) break;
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
    for (const auto& item : sec.second) AppendLine(text, item.first + '=' + item.second);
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

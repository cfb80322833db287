#include "config_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <map>

#include "vrixsdk/printable.h"

namespace vrixcli {
namespace {

// The reader's longest line, a trailing carriage return included.
constexpr std::size_t kMaxLine = 1023;

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Where a key was met: its line, whether it had a value, and the section
// it stood in ("" before any).
struct Seen {
  std::size_t line = 0;
  bool has_value = false;
  std::string section;
};

class Scan {
 public:
  explicit Scan(const ConfigLayout& layout) : layout_(layout) {}

  // One line as the reader takes it; false with problem_ set to stop.
  bool Line(std::string line, std::size_t number) {
    const std::size_t nul = line.find('\0');
    if (nul != std::string::npos) line.resize(nul);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = Trimmed(line);
    if (line.empty()) return true;
    const std::size_t open = line.find('[');
    if (open != std::string::npos) {
      const std::size_t close = line.rfind(']');
      if (close == std::string::npos) {
        problem_ = "line " + std::to_string(number) + " opens a section with \"[\" but has no \"]\"";
        return false;
      }
      section_ = close > open ? line.substr(open + 1, close - open - 1) : line.substr(open + 1);
      in_any_section_ = true;
      if (section_ == layout_.section) {
        if (section_line_ != 0) {
          problem_ = "section [" + layout_.section + "] is given twice (lines " +
                     std::to_string(section_line_) + " and " + std::to_string(number) +
                     "); only the last would be read";
          return false;
        }
        section_line_ = number;
      }
      return true;
    }
    if (line[0] == ';' || line[0] == '#') return true;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) return true;
    const std::string key = Trimmed(line.substr(0, eq));
    Seen seen{number, !Trimmed(line.substr(eq + 1)).empty(),
              in_any_section_ ? section_ : std::string()};
    if (in_any_section_ && section_ == layout_.section) {
      keys_[key] = seen;  // the last one wins, as in the reader
    } else if (elsewhere_.count(key) == 0) {
      elsewhere_[key] = seen;
    }
    return true;
  }

  void TooLong(std::size_t number) {
    problem_ = "line " + std::to_string(number) + " is longer than " + std::to_string(kMaxLine) +
               " bytes; nothing from there on would be read";
  }

  // The first fault once every line was seen.
  std::string Problem() const {
    if (!problem_.empty()) return problem_;
    if (section_line_ == 0) {
      return "no section [" + layout_.section + "]" +
             (layout_.required.empty() ? std::string() : Outside(layout_.required.front()));
    }
    for (const std::string& key : layout_.required) {
      auto it = keys_.find(key);
      if (it == keys_.end()) {
        return "section [" + layout_.section + "] has no key " + key + Outside(key);
      }
      if (!it->second.has_value) {
        return "key " + key + " on line " + std::to_string(it->second.line) + " has no value";
      }
    }
    return "";
  }

  const std::string& problem() const { return problem_; }

 private:
  // Where `key` stands outside the section, when it does.
  std::string Outside(const std::string& key) const {
    auto it = elsewhere_.find(key);
    if (it == elsewhere_.end()) return "";
    return " (line " + std::to_string(it->second.line) + " sets " + key + " " +
           (it->second.section.empty() ? std::string("before any section")
                                       : "in section [" + vrixsdk::Printable(it->second.section) + "]") +
           ")";
  }

  const ConfigLayout& layout_;
  std::string problem_;
  std::string section_;
  bool in_any_section_ = false;
  std::size_t section_line_ = 0;
  std::map<std::string, Seen> keys_;
  std::map<std::string, Seen> elsewhere_;
};

}  // namespace

std::string ConfigFileProblem(const std::string& path, const ConfigLayout& layout) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return "";
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return "";

  Scan scan(layout);
  std::string line;
  std::size_t number = 1;
  bool too_long = false;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "";  // the reader tells of it
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] != '\n') {
        line.push_back(buffer[i]);
        if (line.size() > kMaxLine) too_long = true;
        if (too_long) break;
        continue;
      }
      if (!scan.Line(line, number)) return scan.problem();
      line.clear();
      ++number;
    }
    if (too_long) break;
  }
  if (too_long) {
    scan.TooLong(number);
  } else if (!line.empty() && !scan.Line(line, number)) {
    return scan.problem();
  }
  return scan.Problem();
}

}  // namespace vrixcli

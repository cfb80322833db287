#include "rule_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vrixsdk/printable.h"

namespace vrixcli {

bool ParseRuleLines(const std::string& bytes, std::vector<RuleLine>* lines, std::string* error) {
  std::size_t number = 0;
  std::size_t from = 0;
  while (from < bytes.size()) {
    ++number;
    std::size_t end = bytes.find('\n', from);
    if (end == std::string::npos) end = bytes.size();
    std::size_t stop = end;
    if (stop > from && bytes[stop - 1] == '\r') --stop;
    const std::size_t length = stop - from;
    if (length > kMaxRuleLineBytes) {
      *error = "line " + std::to_string(number) + " is longer than " +
               std::to_string(kMaxRuleLineBytes) + " bytes";
      return false;
    }
    if (std::memchr(bytes.data() + from, '\0', length) != nullptr) {
      *error = "line " + std::to_string(number) + " holds a NUL byte";
      return false;
    }
    if (length > 0 && bytes[from] != '#' && bytes[from] != ';') {
      lines->push_back(RuleLine{number, bytes.substr(from, length)});
    }
    from = end + 1;
  }
  return true;
}

bool ReadRuleFile(const std::string& path, std::vector<RuleLine>* lines, std::string* error) {
  const std::string name = vrixsdk::Printable(path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *error = name + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    *error = name + ": is a folder";
    return false;
  }
  // A pipe or a device reads as far as the bound and one byte more.
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = name + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > kMaxRuleFileBytes) {
      ::close(fd);
      *error = name + ": longer than " + std::to_string(kMaxRuleFileBytes >> 20) + " MiB";
      return false;
    }
  }
  ::close(fd);
  if (!ParseRuleLines(bytes, lines, error)) {
    *error = name + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace vrixcli

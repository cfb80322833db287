#include "checkpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdint>
#include <limits>

#include "format.h"
#include "vrixsdk/atomic_file.h"
#include "vrixsdk/printable.h"

namespace vrixcli {
namespace {

using vrixsdk::Printable;

constexpr char kMagic[] = "vrix-checkpoint 1\n";

void AppendField(std::string* out, const char* name, const std::string& value) {
  *out += name;
  *out += ' ';
  *out += std::to_string(value.size());
  *out += '\n';
  *out += value;
  *out += '\n';
}

// Reads "<name> <length>\n<bytes>\n" at *pos.
bool ReadField(const std::string& text, std::size_t* pos, const std::string& name,
               std::string* value) {
  std::string head = name + ' ';
  if (text.compare(*pos, head.size(), head) != 0) return false;
  std::size_t p = *pos + head.size();
  std::size_t start = p;
  std::size_t length = 0;
  while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
    if (length > (std::numeric_limits<std::size_t>::max() - 9) / 10) return false;
    length = length * 10 + static_cast<std::size_t>(text[p] - '0');
    ++p;
  }
  if (p == start || (p - start > 1 && text[start] == '0')) return false;
  if (p >= text.size() || text[p] != '\n') return false;
  ++p;
  if (text.size() - p < length + 1 || text[p + length] != '\n') return false;
  value->assign(text, p, length);
  *pos = p + length + 1;
  return true;
}

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string FolderOf(const std::string& file) {
  std::size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return file.substr(0, slash);
}

}  // namespace

std::string SerializeCheckpoint(const Checkpoint& checkpoint) {
  std::string out = kMagic;
  AppendField(&out, "bucket", checkpoint.bucket);
  AppendField(&out, "path", checkpoint.path);
  AppendField(&out, "payload", checkpoint.payload);
  out += "end\n";
  return out;
}

bool ParseCheckpoint(const std::string& text, Checkpoint* out) {
  const std::size_t magic = sizeof(kMagic) - 1;
  if (text.compare(0, magic, kMagic) != 0) return false;
  std::size_t pos = magic;
  Checkpoint c;
  if (!ReadField(text, &pos, "bucket", &c.bucket) || !ReadField(text, &pos, "path", &c.path) ||
      !ReadField(text, &pos, "payload", &c.payload)) {
    return false;
  }
  if (text.compare(pos, std::string::npos, "end\n") != 0) return false;
  *out = std::move(c);
  return true;
}

bool WriteCheckpoint(const std::string& file, const Checkpoint& checkpoint, std::string* error) {
  return vrixsdk::WriteFileAtomically(file, SerializeCheckpoint(checkpoint), 0600, error);
}

bool CheckpointPlaceUsable(const std::string& file, std::string* why) {
  const std::string name = "\"" + Printable(file) + "\"";
  if (file.empty()) {
    *why = "\"\" names no file";
    return false;
  }
  if (file.back() == '/') {
    *why = name + " names a folder, not a file";
    return false;
  }
  const std::string folder = FolderOf(file);
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) {
    const int err = errno;
    *why = name + ": folder \"" + Printable(folder) + "\": " + std::strerror(err);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = name + ": \"" + Printable(folder) + "\" is not a folder";
    return false;
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    const int err = errno;
    *why = name + ": cannot write in folder \"" + Printable(folder) + "\": " + std::strerror(err);
    return false;
  }
  // A save replaces FILE by a rename: a link would be replaced, not
  // followed, and anything else but a regular file is no checkpoint.
  if (::lstat(file.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      *why = name + " is not a regular file";
      return false;
    }
    if (::access(file.c_str(), R_OK) != 0) {
      const int err = errno;
      *why = name + " cannot be read: " + std::strerror(err);
      return false;
    }
  }
  return true;
}

CheckpointRead ReadCheckpoint(const std::string& file, const std::string& bucket,
                              const std::string& path, std::string* payload,
                              std::string* error) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return CheckpointRead::kAbsent;
    *error = Errno("cannot open checkpoint " + file);
    return CheckpointRead::kIoError;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *error = Errno("cannot read checkpoint " + file);
    ::close(fd);
    return CheckpointRead::kIoError;
  }
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxCheckpointBytes) {
    ::close(fd);
    *error = "checkpoint " + file + " is not a vrix checkpoint (" +
             (S_ISREG(st.st_mode) ? "larger than any vrix saves" : "not a regular file") + ")";
    return CheckpointRead::kCorrupt;
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = Errno("cannot read checkpoint " + file);
      ::close(fd);
      return CheckpointRead::kIoError;
    }
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > kMaxCheckpointBytes) {  // grew while read
      ::close(fd);
      *error = "checkpoint " + file + " is not a vrix checkpoint (larger than any vrix saves)";
      return CheckpointRead::kCorrupt;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  Checkpoint c;
  if (!ParseCheckpoint(text, &c)) {
    *error = "checkpoint " + file + " is not a vrix checkpoint or is cut short";
    return CheckpointRead::kCorrupt;
  }
  if (c.bucket != bucket || c.path != path) {
    *error = "checkpoint " + file + " belongs to bucket " + JsonString(c.bucket) + " path " +
             JsonString(c.path) + ", not bucket " + JsonString(bucket) + " path " +
             JsonString(path);
    return CheckpointRead::kMismatch;
  }
  *payload = std::move(c.payload);
  return CheckpointRead::kLoaded;
}

}  // namespace vrixcli

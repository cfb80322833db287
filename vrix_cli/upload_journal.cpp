#include "upload_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>

#include "companion_name.h"

namespace vrixcli {
namespace {

constexpr char kMagic[] = "vrix-upload 1";

// Names may hold any byte; control bytes and "%" are written as %HH so
// every field stays on its line.
std::string Escape(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F || c == '%') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Header(const UploadIdentity& id) {
  return std::string(kMagic) + "\nbucket " + Escape(id.bucket) + "\npath " +
         Escape(id.remote_path) + "\nsize " + std::to_string(id.stamp.size) + "\nmtime_ns " +
         std::to_string(id.stamp.mtime_ns) + "\npart_size " + std::to_string(id.part_size) + "\n";
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, std::string* out) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf, static_cast<std::size_t>(n));
  }
}

bool ParseOffset(const std::string& text, std::uint64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  *value = v;
  return true;
}

}  // namespace

std::string JournalPathFor(const std::string& local_file) {
  std::size_t slash = local_file.rfind('/');
  std::string folder = slash == std::string::npos ? "" : local_file.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? local_file : local_file.substr(slash + 1);
  return folder + CompanionName(name, ".vrix-upload");
}

UploadJournal::~UploadJournal() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<UploadJournal> UploadJournal::Open(const std::string& path,
                                                   const UploadIdentity& identity,
                                                   std::string* error) {
  const std::string header = Header(identity);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    std::unique_ptr<UploadJournal> j(new UploadJournal(path, fd, header.size()));
    if (!WriteAll(fd, header) || ::fsync(fd) != 0) {
      *error = "cannot write the journal " + path + ": " + std::strerror(errno);
      j->Remove();
      return nullptr;
    }
    return j;
  }
  if (errno != EEXIST) {
    *error = "cannot create the journal " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    *error = "cannot open the journal " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<UploadJournal> j(new UploadJournal(path, fd, header.size()));
  std::string text;
  if (!ReadAll(fd, &text)) {
    *error = "cannot read the journal " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (text.compare(0, header.size(), header) != 0) {
    *error = "the journal " + path +
             " belongs to another upload (the file changed, or another destination or part "
             "size); remove it to start again";
    return nullptr;
  }
  std::istringstream lines(text.substr(header.size()));
  std::string line;
  while (std::getline(lines, line)) {
    if (lines.eof()) break;  // cut short: no newline after it
    std::uint64_t offset = 0;
    if (line.compare(0, 5, "part ") != 0 || !ParseOffset(line.substr(5), &offset) ||
        offset % identity.part_size != 0 || offset >= identity.stamp.size) {
      *error = "the journal " + path + " is damaged; remove it to start again";
      return nullptr;
    }
    j->accepted_.insert(offset);
  }
  if (!text.empty() && text.back() != '\n') {
    // Drop the cut line so the next record starts on a line of its own.
    std::size_t keep = text.rfind('\n') + 1;
    if (::ftruncate(fd, static_cast<off_t>(keep)) != 0) {
      *error = "cannot repair the journal " + path + ": " + std::strerror(errno);
      return nullptr;
    }
  }
  return j;
}

bool UploadJournal::Record(std::uint64_t offset, std::string* error) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::string line = "part " + std::to_string(offset) + "\n";
  if (!WriteAll(fd_, line) || ::fdatasync(fd_) != 0) {
    *error = "cannot write the journal " + path_ + ": " + std::strerror(errno);
    return false;
  }
  accepted_.insert(offset);
  return true;
}

bool UploadJournal::Restart(std::string* error) {
  std::lock_guard<std::mutex> lock(mu_);
  if (::ftruncate(fd_, static_cast<off_t>(header_size_)) != 0 || ::fdatasync(fd_) != 0) {
    *error = "cannot rewrite the journal " + path_ + ": " + std::strerror(errno);
    return false;
  }
  accepted_.clear();
  return true;
}

void UploadJournal::Remove() {
  ::unlink(path_.c_str());
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace vrixcli

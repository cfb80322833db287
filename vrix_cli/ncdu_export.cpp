#include "ncdu_export.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "format.h"

namespace vrixcli {
namespace {

constexpr std::string_view kMark = ",\"read_error\":true";
constexpr std::size_t kBufferBytes = 1 << 16;
constexpr char kMagic[] = "vrix-ncdu 1";

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteAt(int fd, std::string_view text, std::uint64_t offset) {
  while (!text.empty()) {
    const ssize_t n = ::pwrite(fd, text.data(), text.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Numbers and length-prefixed texts, one a line.
void PutNumber(std::string* out, std::uint64_t n) {
  out->append(std::to_string(n));
  out->push_back('\n');
}

bool ReadNumber(std::string_view* in, std::uint64_t* n) {
  const std::size_t end = in->find('\n');
  if (end == std::string_view::npos || end == 0 || end > 20 || (end > 1 && (*in)[0] == '0')) {
    return false;
  }
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < end; ++i) {
    const char c = (*in)[i];
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<unsigned>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *n = value;
  in->remove_prefix(end + 1);
  return true;
}

bool ReadText(std::string_view* in, std::string* text) {
  std::uint64_t n = 0;
  if (!ReadNumber(in, &n) || n >= in->size() || (*in)[n] != '\n') return false;
  text->assign(in->data(), n);
  in->remove_prefix(n + 1);
  return true;
}

}  // namespace

NcduExport::NcduExport(std::ostream* out) : out_(out) {}

NcduExport::NcduExport(int fd, std::uint64_t offset, bool seekable)
    : fd_(fd), seekable_(seekable), flushed_(offset) {}

NcduExport::~NcduExport() {
  if (fd_ >= 0) ::close(fd_);
}

void NcduExport::Put(std::string_view text) {
  buffer_.append(text);
  if (buffer_.size() >= kBufferBytes) Flush();
}

bool NcduExport::Flush() {
  if (!buffer_.empty() && ok_) {
    if (out_ != nullptr) {
      out_->write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
      out_->flush();
      ok_ = static_cast<bool>(*out_);
    } else {
      ok_ = WriteAll(fd_, buffer_.data(), buffer_.size());
    }
  }
  flushed_ += buffer_.size();
  buffer_.clear();
  return ok_;
}

void NcduExport::Begin(const std::string& start, std::int64_t timestamp) {
  // A file that held something before this walk starts over.
  if (seekable_ && fd_ >= 0) {
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) ok_ = false;
    flushed_ = 0;
  }
  std::string head = "[1,2,{\"progname\":\"vrix\",\"progver\":";
  AppendJsonString(&head, VRIX_CLI_VERSION);
  head += ",\"timestamp\":" + std::to_string(timestamp) + "},\n";
  Put(head);
  // The start's entry is named by its path, as ncdu names the folder it
  // was given.
  std::string name = start.size() > 1 ? start.substr(0, start.size() - 1) : start;
  std::string entry = "[{\"name\":";
  AppendJsonString(&entry, name);
  OpenDir open{start, 0, false};
  if (seekable_) {
    open.mark_at = written() + entry.size();
    entry.append(kMark.size(), ' ');
  }
  entry += "}";
  Put(entry);
  open_.push_back(std::move(open));
}

void NcduExport::Enter(const std::string& dir, bool failed) {
  // Each level on the way to `dir` opens (a folder holding only folders
  // may not have been told of before); `failed` marks `dir` alone.
  while (open_.back().path != dir) {
    const std::string& top = open_.back().path;
    if (open_.size() > 1 && dir.compare(0, top.size(), top) != 0) {
      open_.pop_back();
      Put("]");
      continue;
    }
    const std::size_t slash = dir.find('/', top.size());
    Open(dir.substr(0, slash + 1), failed && slash + 1 == dir.size());
  }
}

void NcduExport::Open(const std::string& dir, bool failed) {
  const std::string& parent = open_.back().path;
  std::string entry = ",\n[{\"name\":";
  AppendJsonString(&entry, std::string_view(dir).substr(parent.size(), dir.size() - parent.size() - 1));
  OpenDir open{dir, 0, failed};
  if (failed) {
    entry += kMark;
  } else if (seekable_) {
    open.mark_at = written() + entry.size();
    entry.append(kMark.size(), ' ');
  }
  entry += "}";
  Put(entry);
  open_.push_back(std::move(open));
}

void NcduExport::File(const std::string& dir, std::string_view name, std::int64_t size) {
  Enter(dir, false);
  std::string entry = ",\n{\"name\":";
  AppendJsonString(&entry, name);
  // Objects take no blocks of their own: what they take is their size.
  if (size >= 0) {
    const std::string n = std::to_string(size);
    entry += ",\"asize\":" + n + ",\"dsize\":" + n;
  }
  entry += "}";
  Put(entry);
}

void NcduExport::Failed(const std::string& dir) {
  if (open_.back().path != dir) {
    Enter(dir, true);
    return;
  }
  Mark(&open_.back());
}

void NcduExport::Mark(OpenDir* open) {
  if (open->marked || open->mark_at == 0) return;
  open->marked = true;
  if (open->mark_at >= flushed_) {
    buffer_.replace(static_cast<std::size_t>(open->mark_at - flushed_), kMark.size(), kMark);
  } else if (ok_) {
    ok_ = WriteAt(fd_, kMark, open->mark_at);
  }
}

void NcduExport::DirEnd(const std::string& dir) {
  Enter(dir, false);
  if (open_.size() > 1) {
    open_.pop_back();
    Put("]");
  }
}

bool NcduExport::End() {
  std::string tail(open_.size(), ']');
  open_.clear();
  tail += "]\n";
  Put(tail);
  return Flush();
}

std::string NcduExport::Save() const {
  std::string out = kMagic;
  out += "\n";
  PutNumber(&out, written());
  PutNumber(&out, open_.size());
  for (const OpenDir& open : open_) {
    PutNumber(&out, open.path.size());
    out += open.path + "\n";
    PutNumber(&out, open.mark_at);
    PutNumber(&out, open.marked ? 1 : 0);
  }
  return out;
}

bool NcduExport::Restore(const std::string& text, const std::vector<std::string>& open_dirs,
                         std::string* why) {
  *why = "holds a damaged account of the ncdu file";
  std::string_view in(text);
  std::string magic;
  if (in.substr(0, sizeof kMagic) != std::string(kMagic) + "\n") return false;
  in.remove_prefix(sizeof kMagic);
  std::uint64_t offset = 0, n = 0;
  if (!ReadNumber(&in, &offset) || !ReadNumber(&in, &n) || n > in.size() / 2) return false;
  std::vector<OpenDir> open(n);
  for (OpenDir& o : open) {
    std::uint64_t marked = 0;
    if (!ReadText(&in, &o.path) || !ReadNumber(&in, &o.mark_at) || !ReadNumber(&in, &marked) ||
        marked > 1 || (o.mark_at != 0 && (o.mark_at > offset || offset - o.mark_at < kMark.size()))) {
      return false;
    }
    o.marked = marked == 1;
  }
  if (!in.empty()) return false;
  if (open.empty() || open.size() > open_dirs.size()) {
    *why = "does not stand where the walk stands";
    return false;
  }
  for (std::size_t i = 0; i < open.size(); ++i) {
    if (open[i].path != open_dirs[i] || (open[i].mark_at != 0 && !seekable_)) {
      *why = "does not stand where the walk stands";
      return false;
    }
  }
  // The file goes on from where the save left it: what was written after
  // it (before the run was stopped) is cut off.
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) < offset) {
    *why = "needs the ncdu file it was writing, and that file is shorter or gone";
    return false;
  }
  if (::ftruncate(fd_, static_cast<off_t>(offset)) != 0 ||
      ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    *why = "cannot cut the ncdu file back to where it was saved";
    return false;
  }
  flushed_ = offset;
  buffer_.clear();
  open_ = std::move(open);
  why->clear();
  return true;
}

}  // namespace vrixcli

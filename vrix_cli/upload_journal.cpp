/*
 * Writes and reads the journal text: the header from JournalHeader, an "upload_id" line, then one
 * "part OFFSET" line per accepted part. Open either creates the file exclusively and writes the
 * header and a new id with fsync, or opens an existing file for appending. It checks that file
 * against the identity with ReadJournalText and cuts off a trailing partial line. Record appends a
 * line and syncs it under the mutex before adding the offset to the in-memory set. Restart
 * truncates back to the header and id line. Remove unlinks and closes.
 */
#include "upload_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "companion_name.h"
#include "vrixsdk/client.h"

namespace vrixcli {
namespace {

// The first line of every journal. A text that does not start with the whole header counts as
// another upload.
constexpr char kMagic[] = "vrix-upload 1";

// Names may hold any byte; control bytes and "%" are written as %HH so
// every field stays on its line.
std::string Escape(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // A line feed (0x0A) becomes "%0A" and "%" becomes "%25", so the escaped text never holds a
    // line feed.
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

}  // namespace

std::string JournalHeader(const UploadIdentity& id) {
  // ReadJournalText compares this text byte for byte, so a change in any field (size, mtime, part
  // size, escaped names) fails the match.
  return std::string(kMagic) + "\nbucket " + Escape(id.bucket) + "\npath " +
         Escape(id.remote_path) + "\nsize " + std::to_string(id.stamp.size) + "\nmtime_ns " +
         std::to_string(id.stamp.mtime_ns) + "\npart_size " + std::to_string(id.part_size) + "\n";
}

namespace {

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes is taken as failure, so the loop cannot spin forever.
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

// Decimal digits alone, no larger than 64 bits hold.
bool ParseOffset(std::string_view text, std::uint64_t* value) {
  if (text.empty()) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // This rejects a value past 2^64-1 before it overflows. With v = 1844674407370955161, digit 5
    // passes and gives 18446744073709551615, while digit 6 fails.
    if (v > (~std::uint64_t{0} - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

// "upload_id ID", ID of letters and digits alone, 1 to 64 of them.
bool ParseUploadId(std::string_view line, std::string* id) {
  constexpr std::string_view kKey = "upload_id ";
  if (line.substr(0, kKey.size()) != kKey) return false;
  const std::string_view value = line.substr(kKey.size());
  if (value.empty() || value.size() > 64) return false;
  for (char c : value) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  id->assign(value);
  return true;
}

}  // namespace

std::string JournalIdLine(const std::string& upload_id) {
  return "upload_id " + upload_id + "\n";
}

JournalReading ReadJournalText(const std::string& text, const UploadIdentity& identity) {
  JournalReading reading;
  const std::string header = JournalHeader(identity);
  // A text shorter than the header, an empty file among them, compares unequal and so counts as
  // another upload.
  if (text.compare(0, header.size(), header) != 0) {
    reading.verdict = JournalReading::kAnotherUpload;
    return reading;
  }
  const std::size_t last_feed = text.rfind('\n');
  reading.whole_lines = last_feed == std::string::npos ? 0 : last_feed + 1;
  std::size_t pos = header.size();
  // The upload id, written with the header in one piece.
  const std::size_t id_end = text.find('\n', pos);
  // An id line with no line feed after it is damage, since the id is written together with the
  // header.
  if (id_end == std::string::npos || !ParseUploadId(std::string_view(text).substr(pos, id_end - pos),
                                                    &reading.upload_id)) {
    reading.verdict = JournalReading::kDamaged;
    return reading;
  }
  pos = id_end + 1;
  // Only whole lines are read here, so find always meets a line feed before whole_lines.
  while (pos < reading.whole_lines) {
    const std::size_t end = text.find('\n', pos);
    const std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    std::uint64_t offset = 0;
    // A part size of 0 is taken as damage before the modulo. A repeated offset is legal and
    // collapses in the set.
    if (line.compare(0, 5, "part ") != 0 || !ParseOffset(line.substr(5), &offset) ||
        identity.part_size == 0 || offset % identity.part_size != 0 ||
        offset >= identity.stamp.size) {
      reading.verdict = JournalReading::kDamaged;
      // A damaged journal reports no parts at all, not the ones read before the bad line.
      reading.accepted.clear();
      return reading;
    }
    reading.accepted.insert(offset);
  }
  reading.verdict = JournalReading::kParts;
  return reading;
}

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
  // O_EXCL means only one run creates the file. The mode 0600 keeps it readable by its owner
  // alone.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    const std::string upload_id = vrixsdk::NewUploadId();
    const std::string header = JournalHeader(identity) + JournalIdLine(upload_id);
    // header_size_ is the length written here, which Restart truncates back to.
    std::unique_ptr<UploadJournal> j(new UploadJournal(path, fd, header.size()));
    j->upload_id_ = upload_id;
    // The file holds a partial header at this point, so it is removed rather than left behind.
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
  // O_APPEND makes each Record land after the existing lines. O_NOFOLLOW refuses a symbolic link
  // at `path`.
  fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    *error = "cannot open the journal " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  // The journal's destructor closes fd on every early return below. The header size is filled in
  // only once the text has been checked.
  std::unique_ptr<UploadJournal> j(new UploadJournal(path, fd, 0));
  std::string text;
  if (!ReadAll(fd, &text)) {
    *error = "cannot read the journal " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  JournalReading reading = ReadJournalText(text, identity);
  switch (reading.verdict) {
    case JournalReading::kAnotherUpload:
      *error = "the journal " + path +
               " belongs to another upload (the file changed, or another destination or part "
               "size); remove it to start again";
      return nullptr;
    case JournalReading::kDamaged:
      *error = "the journal " + path + " is damaged; remove it to start again";
      return nullptr;
    case JournalReading::kParts:
      break;
  }
  // The length is recomputed from the identity and the stored id, which equals the prefix that
  // ReadJournalText matched.
  j->header_size_ = JournalHeader(identity).size() + JournalIdLine(reading.upload_id).size();
  j->upload_id_ = reading.upload_id;
  j->accepted_ = std::move(reading.accepted);
  // Only a trailing partial line is cut. A text that ends in a line feed is left as it is.
  if (reading.whole_lines < text.size()) {
    // Drop the cut line so the next record starts on a line of its own.
    if (::ftruncate(fd, static_cast<off_t>(reading.whole_lines)) != 0) {
      *error = "cannot repair the journal " + path + ": " + std::strerror(errno);
      return nullptr;
    }
  }
  return j;
}

bool UploadJournal::Record(std::uint64_t offset, std::string* error) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::string line = "part " + std::to_string(offset) + "\n";
  // The line reaches the disk before the offset enters accepted_, so Accepted never lists a part
  // the file lacks.
  if (!WriteAll(fd_, line) || ::fdatasync(fd_) != 0) {
    *error = "cannot write the journal " + path_ + ": " + std::strerror(errno);
    return false;
  }
  accepted_.insert(offset);
  return true;
}

bool UploadJournal::Restart(std::string* error) {
  std::lock_guard<std::mutex> lock(mu_);
  // Truncating to header_size_ keeps the id line, so the upload that starts over keeps the same
  // upload id.
  if (::ftruncate(fd_, static_cast<off_t>(header_size_)) != 0 || ::fdatasync(fd_) != 0) {
    *error = "cannot rewrite the journal " + path_ + ": " + std::strerror(errno);
    return false;
  }
  accepted_.clear();
  return true;
}

// The result of unlink is not checked. Setting fd_ to -1 keeps the destructor from closing it a
// second time.
void UploadJournal::Remove() {
  ::unlink(path_.c_str());
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace vrixcli

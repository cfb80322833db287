// The journal of a resumable upload (put --resume): a small text file beside
// the local file, ".NAME.vrix-upload", that names the upload (bucket, remote
// path, the local file's size and modification time, the part size) and
// lists the offsets of the parts the service accepted, one line each, in the
// order they were accepted. A later put --resume of the same file to the same
// place sends only the parts not listed; a journal naming anything else (the
// file changed, another destination or part size) is refused. The journal
// is removed once the upload is complete. The journal keeps the id the
// service holds the parts under, so the resumed run goes on with that upload.
//
// Each accepted part is appended as one line and flushed to disk before the
// next part is counted, so a process killed at any point leaves a journal
// that lists only parts the service accepted; a last line cut short by the
// kill is ignored.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "upload.h"

namespace vrixcli {

struct UploadIdentity {
  std::string bucket;
  std::string remote_path;
  FileStamp stamp;
  std::uint64_t part_size = 0;
  bool operator==(const UploadIdentity& o) const {
    return bucket == o.bucket && remote_path == o.remote_path && stamp == o.stamp &&
           part_size == o.part_size;
  }
};

// What the text of a journal says about the upload `identity`.
struct JournalReading {
  enum Verdict {
    kParts,          // the journal of this upload: `accepted` lists its parts
    kAnotherUpload,  // its header names another upload (or it is not a journal)
    kDamaged,        // a line that is not a part of this upload
  };
  Verdict verdict = kDamaged;
  std::string upload_id;             // the id the service holds the parts under
  std::set<std::uint64_t> accepted;  // offsets, each a multiple of the part size within the file
  // The length of the text up to its last line feed: a last line cut short
  // by a kill is no part and is cut off before the next record.
  std::size_t whole_lines = 0;
};

// Reads a journal's text; touches no file. The header is followed by the
// line "upload_id ID" (the id the parts went under, 1 to 64 letters and
// digits), then a line "part OFFSET" per part, OFFSET in decimal digits, a
// multiple of the part size below the file's size.
JournalReading ReadJournalText(const std::string& text, const UploadIdentity& identity);

// The header a journal of `identity` starts with.
std::string JournalHeader(const UploadIdentity& identity);

// The line after the header that names the upload's id.
std::string JournalIdLine(const std::string& upload_id);

// ".NAME.vrix-upload" in the folder of `local_file`, NAME shortened by
// CompanionName when the whole would be too long a name.
std::string JournalPathFor(const std::string& local_file);

class UploadJournal {
 public:
  ~UploadJournal();
  UploadJournal(const UploadJournal&) = delete;
  UploadJournal& operator=(const UploadJournal&) = delete;

  // Opens the journal at `path` for `identity`: a new one when none is
  // there, else the one there when it names the same upload. Null with
  // *error when it names another upload, cannot be read or written.
  static std::unique_ptr<UploadJournal> Open(const std::string& path,
                                             const UploadIdentity& identity, std::string* error);

  // Offsets of the parts accepted so far.
  const std::set<std::uint64_t>& Accepted() const { return accepted_; }
  // The id the parts of this upload go under, kept from its first run.
  const std::string& upload_id() const { return upload_id_; }
  // Records an accepted part; safe from several threads.
  bool Record(std::uint64_t offset, std::string* error);
  // Deletes the journal (the upload completed).
  void Remove();
  // Forgets every part: the journal keeps only its header, for an upload
  // that starts over.
  bool Restart(std::string* error);
  const std::string& path() const { return path_; }

 private:
  UploadJournal(std::string path, int fd, std::size_t header_size)
      : path_(std::move(path)), fd_(fd), header_size_(header_size) {}
  std::string path_;
  int fd_;
  std::size_t header_size_;
  std::string upload_id_;
  std::mutex mu_;
  std::set<std::uint64_t> accepted_;
};

}  // namespace vrixcli

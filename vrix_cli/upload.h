// Uploading one local file through the run's client: whole up to the part
// size, in parts above it with several parts in flight, and one completion;
// the client checks the stored object's size at the end. With a journal
// (put --resume) the parts it lists are not sent again and every accepted
// part is recorded in it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "progress.h"
#include "remote.h"

namespace vrixcli {

class UploadJournal;

// What names one version of a local file: its size and modification time.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileStamp& o) const { return size == o.size && mtime_ns == o.mtime_ns; }
  bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

// The stamp of the file at `path`; false with *error when it cannot be read.
bool StampOf(const std::string& path, FileStamp* stamp, std::string* error);

struct UploadPlan {
  std::string bucket;
  std::string remote_path;  // normalised
  std::string file_name;    // sent as "vrixFile"
  std::uint64_t part_size = std::uint64_t{8} << 20;
  int jobs = 16;
  // With a journal, parts it lists are not sent again, every accepted part
  // is recorded in it, and it is removed when the upload completes. It
  // applies to uploads in parts only.
  UploadJournal* journal = nullptr;
  // Set on the object with its digest ("sha1") in one request once every
  // byte is stored, e.g. its "mtime".
  vrixsdk::Attributes attributes = {};
};

// True on success; otherwise *error holds the cause in one line. A journal
// whose parts the service no longer holds is dropped with a warning on
// `warnings` and the upload starts over once. The bytes are hashed as they
// are read and the object gets their SHA-1 as "sha1", with the plan's
// attributes; when that fails the upload fails, and a digest an earlier
// version of the object left is cleared if the service lets it. *sha1,
// when given, receives the digest on success.
bool UploadFile(vrixsdk::Client& client, vrixsdk::UploadSource& source, const UploadPlan& plan,
                ProgressCounters* progress, std::ostream& warnings, std::string* error,
                std::string* sha1 = nullptr);

// Sets `attributes` and `sha1` as the object's "sha1" on `path` after an
// upload; when that fails, tries to leave "" as its digest, so that no
// digest of an earlier version stays beside the new bytes. False with
// *error then.
bool SetUploadedAttributes(vrixsdk::Client& client, const std::string& bucket,
                           const std::string& path, vrixsdk::Attributes attributes,
                           const std::string& sha1, std::string* error);

}  // namespace vrixcli

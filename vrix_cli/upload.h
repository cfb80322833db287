// Uploading one local file: whole up to the part size, in parts above it
// with several parts in flight (each worker on its own client) and one
// completion. Every request is retried by the run's policy; a part that was
// accepted is never sent again. The file is checked (size and modification
// time) before the first read and after the last, and the upload fails
// without completing when it changed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "local_source.h"
#include "progress.h"
#include "remote.h"

namespace vrixcli {

class UploadJournal;

// The bytes being uploaded. Reads may come from several threads at once.
class UploadSource {
 public:
  virtual ~UploadSource() = default;
  virtual bool Stamp(FileStamp* stamp, std::string* error) = 0;
  // Exactly `length` bytes from `offset`; false when fewer are there.
  virtual bool ReadAt(std::uint64_t offset, std::size_t length, std::string* out,
                      std::string* error) = 0;
};

// A regular local file (see LocalSource); null with *error when it cannot
// be opened or is not a regular file.
std::unique_ptr<UploadSource> OpenUploadFile(const std::string& path, std::string* error,
                                             bool follow_link = true);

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
};

// True on success; otherwise *error holds the cause in one line.
bool UploadFile(Remote& remote, UploadSource& source, const UploadPlan& plan,
                ProgressCounters* progress, std::string* error);

}  // namespace vrixcli

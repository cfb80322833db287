// The checkpoint file of a resumable walk. It names the bucket and the path
// the walk started from and carries the walk's own state as an opaque
// payload that the walk writes and reads back.
//
// File format (any bytes allowed in the three values):
//   "vrix-checkpoint 1\n"
//   "bucket <length>\n" <bytes> "\n"
//   "path <length>\n" <bytes> "\n"
//   "payload <length>\n" <bytes> "\n"
//   "end\n"
// Writes go to a temporary file in the same folder, are flushed to disk,
// and replace the old file by rename, so a crash leaves the old checkpoint
// or the new one, never a mix.
#pragma once

#include <cstddef>
#include <string>

namespace vrixcli {

struct Checkpoint {
  std::string bucket;
  std::string path;
  std::string payload;
};

// Atomically replaces `file` with `checkpoint`. False with *error set when
// any step fails; the previous file is then left as it was.
bool WriteCheckpoint(const std::string& file, const Checkpoint& checkpoint, std::string* error);

enum class CheckpointRead {
  kLoaded,     // *payload holds the saved state
  kAbsent,     // no such file: start from the beginning
  kMismatch,   // a checkpoint of another bucket or path: refused
  kCorrupt,    // not a checkpoint file, or cut short
  kIoError,    // exists but cannot be read
};

// Checked before a walk makes any request: `file` can be read and saved
// where it is, so a walk of hours cannot end unable to save itself. False
// with *why (starting with the file's name) for an empty name, a name
// ending in "/", a folder that does not exist, is not a folder or cannot be
// written, and a file there that is not a regular file or cannot be read.
bool CheckpointPlaceUsable(const std::string& file, std::string* why);

// The largest checkpoint file read: more cannot be one vrix saved for a
// walk this process could hold in memory, so it is refused unread.
constexpr std::size_t kMaxCheckpointBytes = std::size_t{256} << 20;

// Reads `file` and checks that it belongs to `bucket` and `path`. *error
// explains every result but kLoaded and kAbsent. Only a regular file is
// read (opened without blocking), and none beyond kMaxCheckpointBytes.
CheckpointRead ReadCheckpoint(const std::string& file, const std::string& bucket,
                              const std::string& path, std::string* payload,
                              std::string* error);

// The parser alone, for text already in memory.
bool ParseCheckpoint(const std::string& text, Checkpoint* out);
std::string SerializeCheckpoint(const Checkpoint& checkpoint);

}  // namespace vrixcli

// Replacing a local file whole. The new bytes go to a temporary file made
// afresh in the target's own folder (created exclusively, so a name already
// there, a planted link included, is never opened), are flushed to disk,
// and the temporary is renamed over the target; the folder is then flushed,
// so the rename holds across a crash. A reader sees the old file or the new
// one, never a part of either. A symbolic link at the target itself is
// replaced, not written through: a caller that means to write through one
// resolves it first.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vrixsdk {

// A file written in steps and put in place at once by Commit. One not
// committed leaves no trace: its temporary file goes with it.
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file beside `path`, with permission bits `mode`
  // as given (the umask does not apply). False with `why` when it cannot.
  bool Open(const std::string& path, unsigned mode, std::string* why);
  bool Write(std::string_view bytes, std::string* why);
  // Empties the temporary file, to write it again from the start.
  bool Restart(std::string* why);
  // Flushes and closes the temporary file, asks `before_rename` (when set;
  // false keeps the target as it is, with its `why`), and renames it over
  // the target. Whatever the outcome, nothing more can be written.
  bool Commit(std::string* why, const std::function<bool(std::string* why)>& before_rename = {});

  const std::string& temp_path() const { return temp_; }

 private:
  void Drop();

  std::string path_;
  std::string temp_;
  int fd_ = -1;
};

// Makes `path` hold exactly `bytes`, with permission bits `mode`. False with
// `why` (the cause, naming the file it concerns) when it could not; the
// target is then as it was and no temporary file is left behind.
bool WriteFileAtomically(const std::string& path, std::string_view bytes, unsigned mode,
                         std::string* why,
                         const std::function<bool(std::string* why)>& before_rename = {});

}  // namespace vrixsdk

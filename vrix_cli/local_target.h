// Where a download is written, chosen so that no local path makes vrix
// replace what it should not, or write outside the folder it was given.
//
// get REMOTE LOCAL (ForPath), by what LOCAL is:
// - missing, or a regular file: a temporary file beside it, renamed over
//   it once complete;
// - a symbolic link: followed, as cp does. A regular file it names is
//   replaced as above, the temporary file beside that file, and the link
//   stays a link; a FIFO or character device it names is written to; a
//   link to nothing is refused;
// - a FIFO or a character device: written to directly, without a
//   temporary file; a FIFO without a reader is waited on, as a shell
//   redirection does;
// - anything else (a socket, a block device, a directory) is refused.
// get -r (InFolder): a name in a folder handle from OpenFolderBelow; only a
// missing or regular file is replaced and nothing is followed.
//
// Temporary files are CompanionName(NAME, ".vrix-XXXXXX"), made 0600 with
// openat in the folder's handle and renamed within it (renameat), given
// the mode of a new file once complete, and removed on every failure. A
// file other than a regular one is never replaced by a regular file.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace vrixcli {

class LocalTarget {
 public:
  // One line in *error when `path` is not something a download may write.
  static std::unique_ptr<LocalTarget> ForPath(const std::string& path, std::string* error);
  // `name` in the open folder `folder_fd`, which the target takes over
  // (and closes even on failure); `shown` is the path messages give.
  static std::unique_ptr<LocalTarget> InFolder(int folder_fd, const std::string& name,
                                               const std::string& shown, std::string* error);
  ~LocalTarget();
  LocalTarget(const LocalTarget&) = delete;
  LocalTarget& operator=(const LocalTarget&) = delete;

  // Opens what the bytes go to: the temporary file, or the FIFO or device.
  bool Open(std::string* error);
  int fd() const { return fd_; }
  // The path being written, for messages.
  std::string WritePath() const;
  // Makes the target ready for the bytes again from the first, after an
  // attempt that wrote `written` of them; a FIFO or device cannot take
  // bytes back, so it can start again only when none went out.
  bool Rewind(std::uint64_t written, std::string* error);
  // Gives the file being written the modification time `seconds` since the
  // epoch (futimens on the open temporary file, so it holds once renamed);
  // a FIFO or device keeps its own.
  bool SetModifiedTime(std::int64_t seconds, std::string* error);
  // The temporary file gets the mode of a new file, goes to disk, and is
  // renamed over the target; for a FIFO or device there is nothing to do.
  bool Finish(std::string* error);

 private:
  LocalTarget() = default;
  bool stream_ = false;       // a FIFO or character device, written in place
  mode_t stream_type_ = 0;    // S_IFIFO or S_IFCHR
  std::string shown_;         // the target's path in messages
  std::string folder_;        // its folder, for messages (and opened by Open)
  std::string name_;          // its name in that folder
  int folder_fd_ = -1;
  std::string temp_;          // the temporary file's name, once made
  int fd_ = -1;
  bool finished_ = false;
};

// For get -r: opens the folder `relative` ("a/b"; "" is the root itself)
// below the open folder `root_fd`, one name at a time with O_NOFOLLOW,
// making each missing folder. -1 with *error naming the entry in the way
// (a symbolic link, or something not a folder); `root_shown` is the root's
// path in messages.
int OpenFolderBelow(int root_fd, const std::string& root_shown, const std::string& relative,
                    std::string* error);

}  // namespace vrixcli

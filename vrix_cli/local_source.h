// What an upload reads: a local file, opened and checked so that no path
// can make vrix wait for ever or send a copy the file never held.
//
// - The open never blocks (O_NONBLOCK: a FIFO without a writer, a device
//   that waits for a line) and the open handle must be a regular file;
//   anything else is refused with one line naming what it is. O_NONBLOCK
//   is cleared before the first read.
// - The stamp (size, modification time) comes from the open handle. Taking
//   it also reads one byte past the size: a file that holds more than its
//   size says (files under /proc give 0) fails as changed while it was
//   read, so no upload stops short at a size the file never had.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vrixcli {

struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileStamp& o) const { return size == o.size && mtime_ns == o.mtime_ns; }
  bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

class LocalSource {
 public:
  // Opens `path` for reading; null with *error (one line) when it cannot
  // be opened or is not a regular file. With `follow_link` false a
  // symbolic link as the last name is refused rather than followed.
  static std::unique_ptr<LocalSource> Open(const std::string& path, std::string* error,
                                           bool follow_link = true);
  ~LocalSource();
  LocalSource(const LocalSource&) = delete;
  LocalSource& operator=(const LocalSource&) = delete;

  bool Stamp(FileStamp* stamp, std::string* error) const;
  // Exactly `length` bytes from `offset`; false when fewer are there.
  // Safe from several threads at once.
  bool ReadAt(std::uint64_t offset, std::size_t length, std::string* out,
              std::string* error) const;

 private:
  LocalSource(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

// "a FIFO", "a socket", "a character device", ... for a stat mode.
std::string KindOfFile(unsigned mode);

}  // namespace vrixcli

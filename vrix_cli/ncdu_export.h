// du --ncdu: the walked subtree in ncdu's JSON export format (major
// version 1, minor 2), so `ncdu -f FILE` browses a bucket. Written as the
// walk goes: a folder's entry opens at the walk's first word of it and
// closes at its end, so memory follows the depth of the walk, not the
// size of the tree.
//
// A folder whose listing was given up on is marked "read_error". When that
// happens after its entry was written (a later page failed), the mark is
// written into room left in the entry for it, which needs output that can
// be written back into (a regular file); on a pipe such a folder stays
// unmarked (the run's error line names it). Every folder's entry in a
// regular file carries that room, as spaces.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vrixcli {

class NcduExport {
 public:
  // To standard output (`out`), never written back into.
  explicit NcduExport(std::ostream* out);
  // To the open file `fd` (owned: closed by the destructor), positioned at
  // `offset`, its end; `seekable` when marks can be written back.
  NcduExport(int fd, std::uint64_t offset, bool seekable);
  ~NcduExport();
  NcduExport(const NcduExport&) = delete;
  NcduExport& operator=(const NcduExport&) = delete;

  // The header and the start's entry; `start` is the walk's start.
  void Begin(const std::string& start, std::int64_t timestamp);
  // A folder's page: its entry opens (once) if it is not open yet.
  void DirEnter(const std::string& dir) { Enter(dir, false); }
  void File(const std::string& dir, std::string_view name, std::int64_t size);
  void Failed(const std::string& dir);
  void DirEnd(const std::string& dir);
  // Closes every folder still open and the document. False when a write
  // failed on the way.
  bool End();

  // Writes out what is held; false when a write failed.
  bool Flush();
  bool ok() const { return ok_; }

  // For a resumable walk: where the writer stands (after a Flush), and
  // going on from there in a file cut back to `offset`. Restore checks the
  // text; the open folders must be the walk's own.
  std::string Save() const;
  bool Restore(const std::string& text, const std::vector<std::string>& open_dirs,
               std::string* why);
  std::uint64_t written() const { return flushed_ + buffer_.size(); }

 private:
  struct OpenDir {
    std::string path;
    std::uint64_t mark_at;  // where the room for the mark starts; 0: none
    bool marked;
  };
  void Enter(const std::string& dir, bool failed);
  void Open(const std::string& dir, bool failed);
  void Mark(OpenDir* open);
  void Put(std::string_view text);

  std::ostream* out_ = nullptr;
  int fd_ = -1;
  bool seekable_ = false;
  bool ok_ = true;
  std::uint64_t flushed_ = 0;  // bytes written before buffer_
  std::string buffer_;
  std::vector<OpenDir> open_;
};

}  // namespace vrixcli

// A file copied from one remote to another: another bucket, or another
// account. The service cannot copy by itself, so the bytes stream through:
// the download feeds the upload in parts as they arrive, and what is held
// for one file is one part and a small buffer, whatever the file's size.
//
// The bytes are hashed on the way. When the source keeps a digest and the
// bytes differ from it, or their count from its size, the upload is never
// completed: the destination keeps what it held. The copy gets the
// digest as its "sha1" and the source's "mtime".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "remote_side.h"
#include "tree_march.h"

namespace vrixcli {

class RemoteCopier : public FileCopier {
 public:
  RemoteCopier(RemoteSide& from, RemoteSide& to, std::uint64_t part_size)
      : from_(from), to_(to), part_size_(part_size) {}
  const char* verb() const override { return "copy"; }
  bool Copy(const std::string& rel, const SideEntry& entry, std::uint64_t* bytes,
            std::string* error) override;

 private:
  RemoteSide& from_;
  RemoteSide& to_;
  std::uint64_t part_size_;
};

// Bytes handed from one thread to another through a buffer of a fixed
// size: the writer waits while it is full, the reader while it is empty.
// Either side may give up; the other then stops waiting.
class BytePipe {
 public:
  explicit BytePipe(std::size_t capacity);
  // False once the reader gave up.
  bool Put(const char* data, std::size_t size);
  // No more bytes: after the last one the reader gets `end` (success: 0
  // bytes, the end).
  void Close(const vrixsdk::Status& end);
  // Up to `size` bytes; 0 at a successful end; the failure Close gave.
  vrixsdk::StatusOr<std::size_t> Get(char* data, std::size_t size);
  void Abandon();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vrixcli

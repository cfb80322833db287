// The content digest vrix keeps beside every object it uploads: the SHA-1
// of the bytes as the attribute "sha1", 40 lowercase hex digits. Every
// upload computes it while the bytes are read, every download checks the
// bytes against it when the object has one.
//
// SHA-1 here is OpenSSL's (libcrypto, which the project already uses):
// it has the SHA instructions and vector code paths the SDK's portable
// one lacks, several times faster on the same machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "vrixsdk/client.h"

namespace vrixcli {

constexpr char kSha1Attribute[] = "sha1";

// SHA-1 of bytes fed in order.
class Sha1Digest {
 public:
  Sha1Digest();
  ~Sha1Digest();
  Sha1Digest(const Sha1Digest&) = delete;
  Sha1Digest& operator=(const Sha1Digest&) = delete;
  void Update(const char* data, std::size_t size);
  // Starts a new message.
  void Reset();
  // The digest of everything fed since the last Reset, as 40 lowercase hex
  // digits; the digest goes on as if Hex had not been called.
  std::string Hex() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The SHA-1 of the local file at `path` (read once, to its end), as 40
// lowercase hex digits; false with *error when it cannot be read. Ctrl-C
// ends the read of a large file.
bool FileSha1(const std::string& path, std::string* hex, std::string* error);
// The same for a file already open: `fd` is read from where it stands to
// its end and left open; `shown` names it in *error.
bool DescriptorSha1(int fd, const std::string& shown, std::string* hex, std::string* error);

// The digest an object's attributes hold, lowercased; false when they hold
// none, or a value that is not 40 hex digits (an upload that could not set
// its digest leaves "" there).
bool ReadSha1(const vrixsdk::Attributes& attributes, std::string* hex);

// An upload source that hashes the bytes as the upload reads them. Parts
// may be read on several threads and out of order: each is hashed as soon
// as every byte before it was, by one thread at a time with the lock let go
// (the others go on sending). A part read ahead of a gap, or while another
// thread hashes, is held meanwhile, up to `hold_limit` bytes; one that
// would go past it is not held, and Finish reads it again from the source
// instead. So is a part
// the upload never read (a resumed upload skips the parts already sent).
class HashingUploadSource : public vrixsdk::UploadSource {
 public:
  HashingUploadSource(vrixsdk::UploadSource& inner, std::uint64_t hold_limit);
  std::uint64_t size() const override { return inner_.size(); }
  vrixsdk::Status ReadAt(std::uint64_t offset, std::size_t length, std::string* out) override;
  vrixsdk::Status CheckUnchanged() override { return inner_.CheckUnchanged(); }
  // The digest of every byte of the source; once the upload ended.
  vrixsdk::Status Finish(std::string* hex);
  // Bytes read from the source twice (by Finish), for tests and benchmarks.
  std::uint64_t bytes_read_again() const { return read_again_; }

 private:
  // Hashes from `hashed_` on what `bytes` at `offset` and the parts held
  // after it hold; with mu_ held, no other thread hashing.
  void HashInOrder(std::uint64_t offset, const std::string& bytes);

  vrixsdk::UploadSource& inner_;
  std::uint64_t hold_limit_;
  std::mutex mu_;
  Sha1Digest digest_;
  // Bytes before this offset are in the digest, or being put there by the
  // one thread that hashes (hashing_), which alone touches digest_.
  std::uint64_t hashed_ = 0;
  bool hashing_ = false;
  std::map<std::uint64_t, std::string> held_;  // read ahead of `hashed_`
  std::uint64_t held_bytes_ = 0;
  std::uint64_t read_again_ = 0;
};

// A stream source that hashes the bytes as they are read: each byte once,
// in order.
class HashingStream : public vrixsdk::StreamSource {
 public:
  explicit HashingStream(vrixsdk::StreamSource& inner) : inner_(inner) {}
  vrixsdk::StatusOr<std::size_t> Read(char* buffer, std::size_t length) override;
  std::string Hex() const { return digest_.Hex(); }

 private:
  vrixsdk::StreamSource& inner_;
  Sha1Digest digest_;
};

}  // namespace vrixcli

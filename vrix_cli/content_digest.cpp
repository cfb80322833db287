#include "content_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "stop_signals.h"
#include "vrixsdk/printable.h"

namespace vrixcli {

struct Sha1Digest::State {
  EVP_MD_CTX* ctx = nullptr;
};

Sha1Digest::Sha1Digest() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (state_->ctx == nullptr) throw std::bad_alloc();
  Reset();
}

Sha1Digest::~Sha1Digest() { EVP_MD_CTX_free(state_->ctx); }

void Sha1Digest::Reset() {
  if (EVP_DigestInit_ex(state_->ctx, EVP_sha1(), nullptr) != 1) {
    throw std::runtime_error("SHA-1 is not available from libcrypto");
  }
}

void Sha1Digest::Update(const char* data, std::size_t size) {
  if (size > 0) EVP_DigestUpdate(state_->ctx, data, size);
}

std::string Sha1Digest::Hex() const {
  // Finished on a copy, so the running digest goes on.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  if (copy == nullptr) throw std::bad_alloc();
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_MD_CTX_copy_ex(copy, state_->ctx);
  EVP_DigestFinal_ex(copy, bytes, &length);
  EVP_MD_CTX_free(copy);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[bytes[i] >> 4];
    hex += kHex[bytes[i] & 15];
  }
  return hex;
}

bool FileSha1(const std::string& path, std::string* hex, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *error = "cannot open " + vrixsdk::Printable(path) + ": " + std::strerror(errno);
    return false;
  }
  const bool read = DescriptorSha1(fd, path, hex, error);
  ::close(fd);
  return read;
}

bool DescriptorSha1(int fd, const std::string& shown, std::string* hex, std::string* error) {
  Sha1Digest digest;
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    if (CaughtStopSignal() != 0) {
      *error = "interrupted";
      return false;
    }
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = "cannot read " + vrixsdk::Printable(shown) + ": " + std::strerror(errno);
      return false;
    }
    if (got == 0) break;
    digest.Update(buffer.data(), static_cast<std::size_t>(got));
  }
  *hex = digest.Hex();
  return true;
}

bool ReadSha1(const vrixsdk::Attributes& attributes, std::string* hex) {
  const auto it = attributes.find(kSha1Attribute);
  if (it == attributes.end() || it->second.size() != 40) return false;
  std::string lower;
  for (const char c : it->second) {
    if (c >= '0' && c <= '9') {
      lower += c;
    } else if (c >= 'a' && c <= 'f') {
      lower += c;
    } else if (c >= 'A' && c <= 'F') {
      lower += static_cast<char>(c - 'A' + 'a');
    } else {
      return false;
    }
  }
  *hex = lower;
  return true;
}

HashingUploadSource::HashingUploadSource(vrixsdk::UploadSource& inner, std::uint64_t hold_limit)
    : inner_(inner), hold_limit_(hold_limit) {}

vrixsdk::Status HashingUploadSource::ReadAt(std::uint64_t offset, std::size_t length,
                                            std::string* out) {
  vrixsdk::Status read = inner_.ReadAt(offset, length, out);
  if (!read.ok()) return read;
  const std::uint64_t end = offset + out->size();
  std::unique_lock<std::mutex> lock(mu_);
  if (end <= hashed_ || out->empty()) return read;  // a part sent again
  if (hashing_ || offset > hashed_) {
    // Another thread hashes, or a gap comes first: held, if it fits.
    if (held_.count(offset) == 0 && held_bytes_ + out->size() <= hold_limit_) {
      held_.emplace(offset, *out);
      held_bytes_ += out->size();
    }
    return read;
  }
  // This thread hashes, the lock released meanwhile so the others go on
  // sending: this part, then every part held that follows on.
  hashing_ = true;
  std::string taken;
  const std::string* bytes = out;
  std::uint64_t from = offset;
  for (;;) {
    const std::uint64_t stop = from + bytes->size();
    const std::uint64_t skip = hashed_ - from;
    hashed_ = stop;
    lock.unlock();
    digest_.Update(bytes->data() + skip, static_cast<std::size_t>(stop - from - skip));
    lock.lock();
    auto next = held_.begin();
    while (next != held_.end() && next->first + next->second.size() <= hashed_) {
      held_bytes_ -= next->second.size();
      next = held_.erase(next);
    }
    if (next == held_.end() || next->first > hashed_) break;
    from = next->first;
    taken = std::move(next->second);
    held_bytes_ -= taken.size();
    held_.erase(next);
    bytes = &taken;
  }
  hashing_ = false;
  return read;
}

void HashingUploadSource::HashInOrder(std::uint64_t offset, const std::string& bytes) {
  const std::uint64_t end = offset + bytes.size();
  if (end <= hashed_ || offset > hashed_) return;
  digest_.Update(bytes.data() + (hashed_ - offset), static_cast<std::size_t>(end - hashed_));
  hashed_ = end;
  for (auto it = held_.begin(); it != held_.end() && it->first <= hashed_;) {
    const std::uint64_t held_end = it->first + it->second.size();
    if (held_end > hashed_) {
      digest_.Update(it->second.data() + (hashed_ - it->first),
                     static_cast<std::size_t>(held_end - hashed_));
      hashed_ = held_end;
    }
    held_bytes_ -= it->second.size();
    it = held_.erase(it);
  }
}

vrixsdk::Status HashingUploadSource::Finish(std::string* hex) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::uint64_t size = inner_.size();
  // What the upload did not read in a way that could be hashed: read again,
  // a bounded piece at a time, up to the next part held.
  constexpr std::uint64_t kPiece = std::uint64_t{1} << 20;
  std::string piece;
  while (hashed_ < size) {
    auto next = held_.begin();
    std::uint64_t length = std::min(kPiece, size - hashed_);
    if (next != held_.end() && next->first > hashed_) length = std::min(length, next->first - hashed_);
    vrixsdk::Status read = inner_.ReadAt(hashed_, static_cast<std::size_t>(length), &piece);
    if (!read.ok()) return read;
    read_again_ += length;
    HashInOrder(hashed_, piece);
  }
  *hex = digest_.Hex();
  return vrixsdk::Status();
}

vrixsdk::StatusOr<std::size_t> HashingStream::Read(char* buffer, std::size_t length) {
  vrixsdk::StatusOr<std::size_t> got = inner_.Read(buffer, length);
  if (got.ok()) digest_.Update(buffer, *got);
  return got;
}

}  // namespace vrixcli

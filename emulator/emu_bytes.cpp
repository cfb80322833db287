#include "emu_bytes.h"

#include <algorithm>
#include <utility>

namespace vrixemu::detail {

Bytes::Bytes(std::string whole) {
  if (whole.empty()) return;
  size_ = whole.size();
  pieces_.push_back(std::make_shared<const std::string>(std::move(whole)));
}

void Bytes::Append(const Bytes& more) {
  pieces_.insert(pieces_.end(), more.pieces_.begin(), more.pieces_.end());
  size_ += more.size_;
}

std::string Bytes::Flatten() const {
  std::string out;
  out.reserve(static_cast<std::size_t>(size_));
  for (const Piece& p : pieces_) out += *p;
  return out;
}

void BytesBuilder::Seal() {
  if (current_.empty()) return;
  done_.Append(Bytes(std::move(current_)));
  current_ = std::string();
  room_ = 0;
}

void BytesBuilder::Append(const char* data, std::size_t n) {
  while (n > 0) {
    if (current_.size() == room_) {
      Seal();
      const std::size_t want =
          remaining_ > 0 ? static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, kMaxPiece))
                         : kUndeclaredPiece;
      room_ = std::max(want, std::min(n, kMaxPiece));
      current_.reserve(room_);
    }
    const std::size_t take = std::min(n, room_ - current_.size());
    current_.append(data, take);
    data += take;
    n -= take;
    remaining_ -= std::min<std::uint64_t>(remaining_, take);
  }
}

Bytes BytesBuilder::Take() {
  Seal();
  Bytes out = std::move(done_);
  done_ = Bytes();
  remaining_ = 0;
  return out;
}

}  // namespace vrixemu::detail

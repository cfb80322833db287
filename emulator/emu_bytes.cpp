#include "emu_bytes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace vrixemu::detail {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t PageSize() {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

std::size_t RoundUp(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

}  // namespace

Block::Block(std::string text) : text_(std::move(text)) { room_ = text_.size(); }

std::unique_ptr<Block> Block::WithRoom(std::size_t room) {
  std::unique_ptr<Block> block(new Block);
  block->room_ = room;
  if (room >= kMappedFrom) {
    // Mapped a huge page wider than asked and cut to a huge page boundary,
    // so the kernel can back all of it with huge pages.
    const std::size_t want = RoundUp(room, PageSize());
    const std::size_t ask = want >= kHugePage ? want + kHugePage : want;
    void* at = mmap(nullptr, ask, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at != MAP_FAILED) {
      char* start = static_cast<char*>(at);
      if (ask != want) {
        const auto address = reinterpret_cast<std::uintptr_t>(start);
        char* aligned = start + (RoundUp(address, kHugePage) - address);
        if (aligned != start) munmap(start, static_cast<std::size_t>(aligned - start));
        const std::size_t tail = static_cast<std::size_t>(start + ask - (aligned + want));
        if (tail > 0) munmap(aligned + want, tail);
        start = aligned;
        madvise(start, want, MADV_HUGEPAGE);
      }
      block->map_ = start;
      block->mapped_ = want;
      return block;
    }
  }
  block->text_.reserve(room);
  return block;
}

Block::~Block() {
  if (map_ != nullptr) munmap(map_, mapped_);
}

std::size_t Block::Fill(const char* data, std::size_t n) {
  const std::size_t take = std::min(n, room_ - size());
  if (map_ != nullptr) {
    std::memcpy(map_ + size_, data, take);
    size_ += take;
  } else {
    text_.append(data, take);
  }
  return take;
}

void Block::Shrink() {
  room_ = size();
  if (map_ == nullptr) return;
  const std::size_t keep = RoundUp(std::max<std::size_t>(size_, 1), PageSize());
  if (keep < mapped_) {
    munmap(map_ + keep, mapped_ - keep);
    mapped_ = keep;
  }
}

Bytes::Bytes(std::string whole) {
  if (whole.empty()) return;
  Append(std::make_shared<const Block>(std::move(whole)));
}

void Bytes::Append(const Bytes& more) {
  pieces_.insert(pieces_.end(), more.pieces_.begin(), more.pieces_.end());
  size_ += more.size_;
}

void Bytes::Append(Piece piece) {
  if (piece == nullptr || piece->empty()) return;
  size_ += piece->size();
  pieces_.push_back(std::move(piece));
}

std::string Bytes::Flatten() const {
  std::string out;
  out.reserve(static_cast<std::size_t>(size_));
  for (const Piece& p : pieces_) out.append(p->data(), p->size());
  return out;
}

void BytesBuilder::Seal() {
  if (current_ == nullptr) return;
  current_->Shrink();
  done_.Append(Bytes::Piece(std::move(current_)));
  current_.reset();
}

void BytesBuilder::Append(const char* data, std::size_t n) {
  while (n > 0) {
    if (current_ == nullptr || current_->size() == current_->room()) {
      Seal();
      const std::size_t want =
          remaining_ > 0 ? static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, kMaxPiece))
                         : kUndeclaredPiece;
      current_ = Block::WithRoom(std::max(want, std::min(n, kMaxPiece)));
    }
    const std::size_t take = current_->Fill(data, n);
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

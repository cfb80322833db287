// Stored bytes as a list of shared, immutable pieces. A file is kept in the
// pieces its bytes arrived in (one request body, or one per part of an upload
// in parts), so storing a body, completing an upload in parts and serving a
// download copy no bytes: copies of a Bytes share its pieces.
//
// A large piece lives in a memory mapping of its own, in huge pages where the
// system gives them: a body is copied in once at about the speed of memory
// (taking it in 4 KiB pages costs a page fault each, more than the copy), and
// its memory goes back to the system the moment its last holder lets go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vrixemu::detail {

// One piece's bytes: a text, or a mapping filled as a body arrives.
class Block {
 public:
  // Bodies of at least this many bytes are mapped; smaller ones are texts.
  static constexpr std::size_t kMappedFrom = std::size_t{256} << 10;

  explicit Block(std::string text);
  // An empty block with room for `room` bytes: mapped when that is large
  // enough, a reserved text otherwise (or when the mapping fails).
  static std::unique_ptr<Block> WithRoom(std::size_t room);
  ~Block();
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  const char* data() const { return map_ != nullptr ? map_ : text_.data(); }
  std::size_t size() const { return map_ != nullptr ? size_ : text_.size(); }
  bool empty() const { return size() == 0; }
  bool mapped() const { return map_ != nullptr; }

  std::size_t room() const { return room_; }
  // Appends up to room() - size() bytes; returns how many it took.
  std::size_t Fill(const char* data, std::size_t n);
  // Gives back the mapped pages past the bytes held (a body shorter than
  // its sender declared). The room is then the size.
  void Shrink();

 private:
  Block() = default;

  std::string text_;
  char* map_ = nullptr;
  std::size_t mapped_ = 0;  // bytes mapped at map_
  std::size_t size_ = 0;    // bytes held at map_
  std::size_t room_ = 0;
};

class Bytes {
 public:
  using Piece = std::shared_ptr<const Block>;

  Bytes() = default;
  // Takes the text as one piece (none when it is empty).
  Bytes(std::string whole);  // NOLINT: a text is bytes wherever bytes are taken

  std::uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::vector<Piece>& pieces() const { return pieces_; }
  // Adds the pieces of `more` after these; no bytes are copied.
  void Append(const Bytes& more);
  // Adds one piece (none when it is empty).
  void Append(Piece piece);
  // The bytes as one text: a copy, for callers that need it whole.
  std::string Flatten() const;

 private:
  std::vector<Piece> pieces_;  // none of them empty
  std::uint64_t size_ = 0;
};

// Takes a body as it arrives, in the pieces it is then kept in. Each piece is
// reserved at what the sender said is still to come (up to kMaxPiece), so a
// body of a declared length lands where it stays with one copy and no
// reallocation; a length that is a lie costs at most one piece of untouched
// reservation, and a body of no declared length grows piece by piece.
class BytesBuilder {
 public:
  static constexpr std::size_t kMaxPiece = std::size_t{64} << 20;
  static constexpr std::size_t kUndeclaredPiece = std::size_t{1} << 20;

  // The length the sender declared for the whole body.
  void Expect(std::uint64_t declared) { remaining_ = declared; }
  void Append(const char* data, std::size_t n);
  // The bytes taken so far; the builder is left empty.
  Bytes Take();

 private:
  void Seal();

  Bytes done_;
  std::unique_ptr<Block> current_;  // the piece being filled, if any
  std::uint64_t remaining_ = 0;  // declared and not yet taken
};

}  // namespace vrixemu::detail

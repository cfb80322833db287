// Stored bytes as a list of shared, immutable pieces. A file is kept in the
// pieces its bytes arrived in (one request body, or one per part of an upload
// in parts), so storing a body, completing an upload in parts and serving a
// download copy no bytes: copies of a Bytes share its pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vrixemu::detail {

class Bytes {
 public:
  using Piece = std::shared_ptr<const std::string>;

  Bytes() = default;
  // Takes the text as one piece (none when it is empty).
  Bytes(std::string whole);  // NOLINT: a text is bytes wherever bytes are taken

  std::uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::vector<Piece>& pieces() const { return pieces_; }
  // Adds the pieces of `more` after these; no bytes are copied.
  void Append(const Bytes& more);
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
  std::string current_;
  std::size_t room_ = 0;  // the size current_ was reserved at
  std::uint64_t remaining_ = 0;  // declared and not yet taken
};

}  // namespace vrixemu::detail

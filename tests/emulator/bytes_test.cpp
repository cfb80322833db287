// Stored bytes in shared pieces, and a body taken as it arrives: the bytes
// come out as they went in, however the sender cut them and whatever length
// it declared; a body of a declared length lands in one piece.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "emu_bytes.h"

namespace emutest {
namespace {

using vrixemu::detail::Block;
using vrixemu::detail::Bytes;
using vrixemu::detail::BytesBuilder;

std::string Pattern(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>((i * 131 + 7) % 256));
  return s;
}

TEST(BytesTest, AppendSharesPiecesAndKeepsOrder) {
  Bytes a(std::string("abc"));
  Bytes b(std::string("de\0f", 4));
  Bytes empty{std::string()};
  EXPECT_TRUE(empty.pieces().empty());
  Bytes whole;
  whole.Append(a);
  whole.Append(empty);
  whole.Append(b);
  EXPECT_EQ(whole.size(), 7u);
  ASSERT_EQ(whole.pieces().size(), 2u);
  EXPECT_EQ(whole.pieces()[0].get(), a.pieces()[0].get());  // shared, not copied
  EXPECT_EQ(whole.Flatten(), std::string("abcde\0f", 7));
}

TEST(BytesTest, BuilderGivesBackTheBytesForEverySenderShape) {
  struct Row {
    const char* name;
    std::size_t total;
    std::size_t chunk;     // bytes per Append
    std::int64_t declared; // -1: no length declared
    std::size_t max_pieces;
  } rows[] = {
      {"declared, one append", 5000, 5000, 5000, 1},
      {"declared, small appends", 5000, 7, 5000, 1},
      {"declared, appends of one byte", 300, 1, 300, 1},
      {"declared too short", 5000, 100, 1000, 2},
      {"declared too long", 5000, 100, 1 << 20, 1},
      {"declared zero", 3000, 1000, 0, 1},
      {"undeclared", 3u << 20, 65536, -1, 3},
      {"undeclared, one large append", (1u << 20) + 5, (1u << 20) + 5, -1, 1},
      // Past a huge page, with reads that straddle its boundaries.
      {"declared, several huge pages", (5u << 20) + 3, 65521, (5u << 20) + 3, 1},
      {"declared too long, several huge pages", (3u << 20) + 1, 100003, 40u << 20, 1},
      {"declared too short, several huge pages", (3u << 20) + 1, 100003, 1u << 20, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string sent = Pattern(row.total);
    BytesBuilder builder;
    if (row.declared >= 0) builder.Expect(static_cast<std::uint64_t>(row.declared));
    for (std::size_t at = 0; at < sent.size(); at += row.chunk) {
      const std::size_t n = std::min(row.chunk, sent.size() - at);
      builder.Append(sent.data() + at, n);
    }
    const Bytes got = builder.Take();
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_EQ(got.Flatten(), sent);
    EXPECT_LE(got.pieces().size(), row.max_pieces);
    for (const Bytes::Piece& p : got.pieces()) EXPECT_FALSE(p->empty());
    // The builder is empty again: a second body starts from nothing.
    builder.Append("xy", 2);
    EXPECT_EQ(builder.Take().Flatten(), "xy");
  }
}

TEST(BytesTest, ABodyLongerThanOnePieceIsKeptInWholePieces) {
  const std::size_t total = BytesBuilder::kMaxPiece + 3;
  BytesBuilder builder;
  builder.Expect(total);
  const std::string block(1 << 20, 'q');
  std::size_t left = total;
  while (left > 0) {
    const std::size_t n = std::min(left, block.size());
    builder.Append(block.data(), n);
    left -= n;
  }
  const Bytes got = builder.Take();
  ASSERT_EQ(got.size(), total);
  ASSERT_EQ(got.pieces().size(), 2u);
  EXPECT_EQ(got.pieces()[0]->size(), BytesBuilder::kMaxPiece);
  EXPECT_EQ(got.pieces()[1]->size(), 3u);
}

// A sender that declares far more than it sends holds only what it sent: the
// pages of the reservation past its bytes are unmapped when the body ends.
TEST(BytesTest, AMappedPieceGivesBackWhatALieReserved) {
  const long page = sysconf(_SC_PAGESIZE);
  BytesBuilder builder;
  builder.Expect(std::uint64_t{32} << 20);
  const std::string sent = Pattern(static_cast<std::size_t>(page) + 10);
  builder.Append(sent.data(), sent.size());
  const Bytes got = builder.Take();
  ASSERT_EQ(got.pieces().size(), 1u);
  const Bytes::Piece& piece = got.pieces()[0];
  ASSERT_TRUE(piece->mapped());
  EXPECT_EQ(got.Flatten(), sent);
  const auto address = reinterpret_cast<std::uintptr_t>(piece->data());
  ASSERT_EQ(address % static_cast<std::uintptr_t>(page), 0u);
  unsigned char resident[1];
  // The pages holding the bytes are mapped, the first one past them is not.
  EXPECT_EQ(mincore(const_cast<char*>(piece->data()) + page, static_cast<std::size_t>(page), resident),
            0);
  errno = 0;
  EXPECT_EQ(mincore(const_cast<char*>(piece->data()) + 2 * page, static_cast<std::size_t>(page),
                    resident),
            -1);
  EXPECT_EQ(errno, ENOMEM);
}

TEST(BytesTest, SmallBodiesAreTextsAndLargeOnesMapped) {
  for (std::size_t size : {std::size_t{1}, Block::kMappedFrom - 1, Block::kMappedFrom,
                           std::size_t{3} << 20}) {
    SCOPED_TRACE(size);
    const std::string sent = Pattern(size);
    BytesBuilder builder;
    builder.Expect(size);
    builder.Append(sent.data(), sent.size());
    const Bytes got = builder.Take();
    ASSERT_EQ(got.pieces().size(), 1u);
    EXPECT_EQ(got.pieces()[0]->mapped(), size >= Block::kMappedFrom);
    EXPECT_EQ(got.Flatten(), sent);
  }
}

}  // namespace
}  // namespace emutest

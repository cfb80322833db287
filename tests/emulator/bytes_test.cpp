// Stored bytes in shared pieces, and a body taken as it arrives: the bytes
// come out as they went in, however the sender cut them and whatever length
// it declared; a body of a declared length lands in one piece.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu_bytes.h"

namespace emutest {
namespace {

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

}  // namespace
}  // namespace emutest

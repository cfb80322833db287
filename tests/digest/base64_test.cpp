// Base64 encoder and streaming decoder: RFC 4648 vectors, OpenSSL's encoder as
// a second implementation, limited output room, line feeds, pieces and flush.
#include "vrix/base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "oracle.h"

using namespace digest_test;
using namespace vrixsdk;

namespace {

// Lets unique_ptr release the buffers handed out by base64_encode_alloc and base64_decode_alloc
// with std::free instead of delete.
struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};
using Malloced = std::unique_ptr<char, FreeDeleter>;

// The 64 encoding characters in index order. The alphabet test uses this as the exact set isbase64
// must accept.
const char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inputs of length 0 to 6 cover every remainder modulo 3, so outputs with no padding, one '=' and
// two '=' all appear.
const struct {
  const char* plain;
  const char* encoded;
} kRfc4648[] = {
    {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
    {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

// Result of feeding `pieces` to one context, then a flush.
struct Decoded {
  // Empty pieces are never fed, so there is one entry per non-empty piece plus one for the flush.
  std::vector<bool> results;  // one per piece, the flush last
  std::string out;
};

// Feeds every piece to a single context so that state carries across calls. The `room` bytes of
// output are shared by all calls: each call may only use what earlier calls left. The buffer has
// one extra byte so that buf.data() points at real storage even when room is 0.
Decoded DecodePieces(const std::vector<std::string>& pieces, size_t room = 1024) {
  base64_decode_context ctx;
  base64_decode_ctx_init(&ctx);
  Decoded d;
  std::vector<char> buf(room + 1);
  size_t left = room;
  char* out = buf.data();
  auto feed = [&](const char* in, size_t n) {
    // outlen goes in as the space still free and comes back as the bytes this call wrote. The
    // output pointer and the remaining room both move by that amount.
    size_t outlen = left;
    d.results.push_back(base64_decode(&ctx, in, n, out, &outlen));
    out += outlen;
    left -= outlen;
  };
  for (const std::string& p : pieces) {
    // Skipping empty pieces means a cut at the very start or end of a text adds no call and no
    // result.
    if (!p.empty()) feed(p.data(), p.size());
  }
  // A call with no input marks the end of the text. The test cases expect it to return false when
  // a partial group is still pending, even though the bytes from that group were already written.
  feed(nullptr, 0);
  // `out` has moved past the last byte written, so the range holds exactly the decoded bytes.
  d.out.assign(buf.data(), out);
  return d;
}

// Puts a line feed after each character, so "ab" becomes "a\nb\n".
std::string WithLineFeeds(const std::string& s) {
  std::string out;
  for (char c : s) {
    out += c;
    out += '\n';
  }
  return out;
}

}  // namespace

TEST(Base64, Rfc4648Vectors) {
  for (const auto& v : kRfc4648) {
    SCOPED_TRACE(v.plain);
    const size_t n = std::strlen(v.plain);
    char out[16];
    // Prefilled with '#' so a result that is short or lacks its terminator cannot pass by matching
    // bytes left on the stack.
    std::memset(out, '#', sizeof out);
    base64_encode(v.plain, n, out, sizeof out);
    EXPECT_STREQ(out, v.encoded);

    char* alloc = nullptr;
    const size_t len = base64_encode_alloc(v.plain, n, &alloc);
    // Taking ownership before the ASSERT frees the buffer even when the test returns early.
    Malloced owner(alloc);
    ASSERT_NE(alloc, nullptr);
    // The returned length leaves out the terminator.
    EXPECT_EQ(len, std::strlen(v.encoded));
    EXPECT_STREQ(alloc, v.encoded);

    const Decoded d = DecodePieces({v.encoded});
    EXPECT_EQ(d.out, v.plain);
    for (bool r : d.results) EXPECT_TRUE(r);

    base64_decode_context ctx;
    base64_decode_ctx_init(&ctx);
    char* dec = nullptr;
    // Preset to a value no vector decodes to, so the check proves decode_alloc stored the length,
    // including 0 for the empty vector.
    size_t declen = 999;
    ASSERT_TRUE(base64_decode_alloc(&ctx, v.encoded, std::strlen(v.encoded), &dec, &declen));
    Malloced dec_owner(dec);
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(std::string(dec, declen), v.plain);
  }
}

TEST(Base64, EncoderMatchesOpenSsl) {
  std::mt19937 rng(99);
  for (size_t len = 0; len <= 300; ++len) {
    SCOPED_TRACE(len);
    const Bytes in = RandomBytes(rng, len);
    char* out = nullptr;
    const size_t n = base64_encode_alloc(reinterpret_cast<const char*>(in.data()), len, &out);
    Malloced owner(out);
    ASSERT_NE(out, nullptr);
    // Every started group of 3 bytes gives 4 characters. For example, 4 bytes give (6/3)*4 = 8.
    EXPECT_EQ(n, ((len + 2) / 3) * 4);
    EXPECT_EQ(std::string(out), OpenSslBase64(in));
  }
}

// The room decides how much is written: writing stops mid-group when it runs
// out, and the terminator follows only when there is room for it.
TEST(Base64, EncodeIntoLimitedRoom) {
  const std::string twenty = "0123456789abcdefghij";
  const std::string full = OpenSslBase64(ToBytes(twenty));
  ASSERT_EQ(full.size(), 28u);
  struct Case {
    std::string in;
    size_t room;
    std::string written;  // bytes written, terminator included if any
  };
  // Traced expectations: "abc" with room 2 writes "YW" and no terminator; room 4 writes all four
  // characters but still no terminator; room 5 adds the NUL. "a" with room 3 stops after the first
  // '='.
  const Case cases[] = {
      {"", 0, ""},
      {"", 1, std::string(1, '\0')},
      {"abc", 2, "YW"},
      {"abc", 4, "YWJj"},
      {"abc", 5, std::string("YWJj") + '\0'},
      {"a", 3, "YQ="},
      {twenty, 28, full},
      {twenty, 29, full + '\0'},
      {twenty, 27, full.substr(0, 27)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("in '" + c.in + "', room " + std::to_string(c.room));
    char buf[40];
    std::memset(buf, '#', sizeof buf);
    base64_encode(c.in.data(), c.in.size(), buf, c.room);
    EXPECT_EQ(std::string(buf, c.written.size()), c.written);
    // The byte just past the expected output must still be '#', which shows the encoder wrote
    // nothing beyond it.
    EXPECT_EQ(buf[c.written.size()], '#') << "wrote past the expected end";
  }
}

TEST(Base64, EncodeAllocSizes) {
  char* out = nullptr;
  EXPECT_EQ(base64_encode_alloc("12345", 5, &out), 8u);
  Malloced owner(out);
  ASSERT_NE(out, nullptr);
  // Nine bytes are compared so the NUL after the 8 characters is checked too.
  EXPECT_EQ(std::string(out, 9), std::string("MTIzNDU=") + '\0');

  // A length whose encoded size does not fit size_t is refused without
  // reading the input.
  char* big = reinterpret_cast<char*>(1);
  EXPECT_EQ(base64_encode_alloc("", SIZE_MAX, &big), 0u);
  EXPECT_EQ(big, nullptr);
  big = reinterpret_cast<char*>(1);
  EXPECT_EQ(base64_encode_alloc("", SIZE_MAX - 1, &big), 0u);
  EXPECT_EQ(big, nullptr);
}

TEST(Base64, IsBase64IsExactlyTheAlphabet) {
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    // c != 0 is needed because strchr finds the alphabet's terminating NUL.
    const bool in_alphabet = c != 0 && std::strchr(kAlphabet, c) != nullptr;
    // The cast makes bytes above 127 reach isbase64 the way real char input would, negative where
    // char is signed.
    EXPECT_EQ(isbase64(static_cast<char>(c)), in_alphabet);
  }
  // Padding, the URL-safe characters and whitespace are all rejected.
  for (char c : {'=', '-', '_', '\n', ' '}) EXPECT_FALSE(isbase64(c)) << c;
  EXPECT_TRUE(isbase64('+'));
  EXPECT_TRUE(isbase64('/'));
}

TEST(Base64, DecoderCases) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    size_t room;
    std::vector<bool> results;  // per piece, then the flush
    std::string out;
  };
  // These cases expect line feeds to be ignored anywhere. A blank or carriage return makes that
  // call return false but keeps the bytes decoded before it. A bad byte in a trailing partial
  // group shows up only at the flush. Too little room truncates the output while every call still
  // reports true.
  const Case cases[] = {
      {"one piece", {"Zm9vYmE="}, 64, {true, true}, "fooba"},
      {"line feed after every character", {WithLineFeeds("Zm9vYmE=")}, 64, {true, true}, "fooba"},
      {"line feeds only", {"\n\n\n"}, 64, {true, true}, ""},
      {"split inside a group", {"Zm9", "vYmE="}, 64, {true, true, true}, "fooba"},
      {"split before the padding", {"Zm9vYmE", "="}, 64, {true, true, true}, "fooba"},
      {"split around line feeds", {"Zm\n9", "v\nY", "mE=\n"}, 64, {true, true, true, true}, "fooba"},
      {"encodings back to back", {"Zg==Zm8=Zm9v"}, 64, {true, true}, "ffofoo"},
      {"flush of 2 characters", {"Zm9vYg"}, 64, {true, false}, "foob"},
      {"flush of 3 characters", {"Zm9vYmE"}, 64, {true, false}, "fooba"},
      {"flush of 1 character", {"Zm9vY"}, 64, {true, false}, "foo"},
      {"blank", {"Zm9v Yg=="}, 64, {false, true}, "foo"},
      {"bad character in a trailing partial group", {"Zm9v!"}, 64, {true, false}, "foo"},
      {"carriage return", {"Zm9v\r\nYg=="}, 64, {false, true}, "foo"},
      {"pad then a character", {"Zg=a"}, 64, {false, true}, "f"},
      {"pad not at the end of a group", {"Z==="}, 64, {false, true}, ""},
      {"output too small", {"Zm9vYmFy"}, 4, {true, true}, "foob"},
      {"no output room", {"Zm9vYmFy"}, 0, {true, true}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = DecodePieces(c.pieces, c.room);
    EXPECT_EQ(d.results, c.results);
    EXPECT_EQ(d.out, c.out);
  }
}

// Every split point of a text with line feeds gives the same bytes, and every
// call succeeds.
TEST(Base64, DecoderSplitAnywhere) {
  // Decodes group by group to foo, bar, b and fo. The 19 characters give 20*21/2 = 210 cut pairs,
  // including empty pieces.
  const std::string text = "Zm9v\nYmFy\nYg==\nZm8=";
  for (size_t cut1 = 0; cut1 <= text.size(); ++cut1) {
    for (size_t cut2 = cut1; cut2 <= text.size(); ++cut2) {
      SCOPED_TRACE(std::to_string(cut1) + "/" + std::to_string(cut2));
      const Decoded d = DecodePieces(
          {text.substr(0, cut1), text.substr(cut1, cut2 - cut1), text.substr(cut2)});
      EXPECT_EQ(d.out, "foobarbfo");
      for (bool r : d.results) EXPECT_TRUE(r);
    }
  }
}

TEST(Base64, DecodeAllocResults) {
  base64_decode_context ctx;
  base64_decode_ctx_init(&ctx);
  // The sentinel pointer and length show that a failed call stores nullptr but leaves the length
  // alone.
  char* out = reinterpret_cast<char*>(1);
  size_t len = 77;
  EXPECT_FALSE(base64_decode_alloc(&ctx, "Zm9v Yg==", 9, &out, &len));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(len, 77u) << "length untouched on failure";

  // The context is set up again because the failed call left it in an unknown state.
  base64_decode_ctx_init(&ctx);
  // A null length pointer is accepted.
  ASSERT_TRUE(base64_decode_alloc(&ctx, "Zm9vYmFy", 8, &out, nullptr));
  Malloced owner(out);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out, 6), "foobar");
}

TEST(Base64, RandomRoundTrip) {
  std::mt19937 rng(5150);
  std::uniform_int_distribution<size_t> len_dist(0, 2000);
  std::uniform_int_distribution<int> percent(0, 99);
  for (int round = 0; round < 300; ++round) {
    const Bytes in = RandomBytes(rng, len_dist(rng));
    SCOPED_TRACE("round " + std::to_string(round) + ", length " + std::to_string(in.size()));
    char* enc = nullptr;
    const size_t enc_len =
        base64_encode_alloc(reinterpret_cast<const char*>(in.data()), in.size(), &enc);
    Malloced enc_owner(enc);
    ASSERT_NE(enc, nullptr);

    // Line feeds sprinkled in, and the text cut into random pieces.
    std::string text;
    for (size_t i = 0; i < enc_len; ++i) {
      // Inserts a line feed before roughly 10% of the characters.
      if (percent(rng) < 10) text += '\n';
      text += enc[i];
    }
    std::vector<std::string> pieces;
    for (size_t pos = 0; pos < text.size();) {
      const size_t n = std::uniform_int_distribution<size_t>(1, 50)(rng);
      pieces.push_back(text.substr(pos, n));
      pos += n;
    }
    // Eight bytes of slack over the input size mean a decoder writing too much would show up in
    // the comparison rather than be cut off.
    const Decoded d = DecodePieces(pieces, in.size() + 8);
    // Comparing as hex makes a mismatch print readably.
    EXPECT_EQ(Hex(ToBytes(d.out)), Hex(in));
    for (bool r : d.results) EXPECT_TRUE(r);

    base64_decode_context ctx;
    base64_decode_ctx_init(&ctx);
    char* dec = nullptr;
    size_t dec_len = 0;
    ASSERT_TRUE(base64_decode_alloc(&ctx, enc, enc_len, &dec, &dec_len));
    Malloced dec_owner(dec);
    ASSERT_EQ(dec_len, in.size());
    // memcmp is skipped for empty input because in.data() may then be null.
    EXPECT_TRUE(in.empty() || std::memcmp(dec, in.data(), in.size()) == 0);
  }
}

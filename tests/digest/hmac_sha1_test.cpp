// CHMAC_SHA1 against RFC 2202 and OpenSSL's HMAC, for keys on both sides of
// the block size and texts on both sides of the working-buffer size.
#include "vrix/hmac_sha1.h"

#include <gtest/gtest.h>

#include <string>

#include "oracle.h"

using namespace digest_test;
using vrixsdk::BYTE;
using vrixsdk::CHMAC_SHA1;

namespace {

// HMAC_SHA1 takes int lengths, hence the casts. The 20-byte digest comes back as 40 lowercase hex
// characters.
std::string HmacHex(CHMAC_SHA1& h, Bytes key, Bytes text) {
  BYTE digest[20] = {0};
  h.HMAC_SHA1(text.data(), static_cast<int>(text.size()), key.data(),
              static_cast<int>(key.size()), digest);
  return Hex(digest, 20);
}

// Uses a fresh object for each call, unlike the overload above, which reuses the caller's object.
std::string HmacHex(Bytes key, Bytes text) {
  CHMAC_SHA1 h;
  return HmacHex(h, std::move(key), std::move(text));
}

}  // namespace

TEST(HmacSha1, Rfc2202) {
  Bytes key4;
  // The key is the bytes 1 through 25.
  for (int i = 1; i <= 25; ++i) key4.push_back(static_cast<unsigned char>(i));
  struct Case {
    Bytes key;
    Bytes text;
    const char* digest;
  };
  const Case cases[] = {
      {Bytes(20, 0x0b), ToBytes("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
      {ToBytes("Jefe"), ToBytes("what do ya want for nothing?"),
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {Bytes(20, 0xaa), Bytes(50, 0xdd), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {key4, Bytes(50, 0xcd), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {Bytes(20, 0x0c), ToBytes("Test With Truncation"),
       "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {Bytes(80, 0xaa), ToBytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {Bytes(80, 0xaa),
       ToBytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  // Running every case through one object as well as fresh ones shows that no state from an
  // earlier call changes a later digest.
  CHMAC_SHA1 shared;  // one object serves every call
  int n = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE("RFC 2202 case " + std::to_string(n++));
    EXPECT_EQ(HmacHex(c.key, c.text), c.digest);
    EXPECT_EQ(HmacHex(shared, c.key, c.text), c.digest);
  }
}

// Keys of 0, 20, 63, 64 bytes are used as they are, 65 and more are first
// hashed; texts around the 4032 bytes that fit the working buffer and far
// beyond it.
TEST(HmacSha1, KeyAndTextBoundaries) {
  std::mt19937 rng(3);
  CHMAC_SHA1 h;
  for (size_t key_len : {0, 1, 20, 63, 64, 65, 80, 200}) {
    // Text lengths 55, 56 and 64 sit where SHA-1 padding spills into an extra block. The others
    // surround the working-buffer size and its multiples.
    for (size_t text_len : {0, 1, 55, 56, 64, 4031, 4032, 4033, 4096, 8192, 20000}) {
      SCOPED_TRACE("key " + std::to_string(key_len) + ", text " + std::to_string(text_len));
      const Bytes key = RandomBytes(rng, key_len);
      const Bytes text = RandomBytes(rng, text_len);
      EXPECT_EQ(HmacHex(h, key, text), Hex(OpenSslHmacSha1(key, text)));
    }
  }
}

// Two sweeps: every key length from 0 to 200 with random texts, then every text length from 0 to
// 300 with random keys. ASSERT stops at the first mismatch instead of repeating it hundreds of
// times.
TEST(HmacSha1, RandomKeysAndTextsMatchOpenSsl) {
  std::mt19937 rng(424242);
  std::uniform_int_distribution<size_t> text_len(0, 20000);
  std::uniform_int_distribution<size_t> key_len(0, 200);
  CHMAC_SHA1 h;
  for (size_t k = 0; k <= 200; ++k) {
    const Bytes key = RandomBytes(rng, k);
    const Bytes text = RandomBytes(rng, text_len(rng));
    SCOPED_TRACE("key " + std::to_string(k) + ", text " + std::to_string(text.size()));
    ASSERT_EQ(HmacHex(h, key, text), Hex(OpenSslHmacSha1(key, text)));
  }
  for (size_t t = 0; t <= 300; ++t) {
    const Bytes key = RandomBytes(rng, key_len(rng));
    const Bytes text = RandomBytes(rng, t);
    SCOPED_TRACE("key " + std::to_string(key.size()) + ", text " + std::to_string(t));
    ASSERT_EQ(HmacHex(h, key, text), Hex(OpenSslHmacSha1(key, text)));
  }
}

// With a negative length, the pointers' contents must not matter. The result must equal both the
// all-null, zero-length call and OpenSSL's digest for an empty key and text.
TEST(HmacSha1, NegativeLengthsCountAsEmpty) {
  Bytes text = ToBytes("text"), key = ToBytes("key");
  BYTE a[20], b[20];
  CHMAC_SHA1 h;
  h.HMAC_SHA1(text.data(), -5, key.data(), -1, a);
  h.HMAC_SHA1(nullptr, 0, nullptr, 0, b);
  EXPECT_EQ(Hex(a, 20), Hex(OpenSslHmacSha1({}, {})));
  EXPECT_EQ(Hex(b, 20), Hex(a, 20));
}

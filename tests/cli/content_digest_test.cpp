// The content digest in-process: the standard SHA-1 vectors, a local
// file's digest beside OpenSSL's, the attribute as read back, and the
// upload source that hashes parts read in any order.
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "content_digest.h"
#include "digest_oracle.h"
#include "mtime_attribute.h"
#include "temp_dir.h"

namespace vrixcli {
namespace {

using vrixtest::OpenSslSha1;
using vrixtest::RandomBytes;

// Checks the streaming digest against fixed expected digests, then checks FileSha1 against
// OpenSSL's SHA-1 on files written to a temporary directory.
TEST(ContentDigest, StandardVectorsAndFilesAsOpenSslHashesThem) {
  // FIPS 180-1 appendix A and B.
  const std::pair<std::string, const char*> vectors[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
  };
  for (const auto& [text, hex] : vectors) {
    Sha1Digest d;
    for (char c : text) d.Update(&c, 1);  // fed a byte at a time
    EXPECT_EQ(d.Hex(), hex) << text;
  }
  // One million 'a' bytes, fed as a thousand updates of 1000 bytes each, so the digest must carry
  // its state across many calls.
  Sha1Digest million;
  const std::string a(1000, 'a');
  for (int i = 0; i < 1000; ++i) million.Update(a.data(), a.size());
  EXPECT_EQ(million.Hex(), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");

  vrixtest::TempDir dir;
  // Sizes 0, 1 and 1048579 cover an empty file, a single byte and a large file whose last 64-byte
  // block is only partly filled (1048579 mod 64 is 3); each size also seeds its own random
  // content.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{(1 << 20) + 3}}) {
    const std::string bytes = RandomBytes(size, static_cast<unsigned>(size));
    const std::string path = dir.WriteFile("f" + std::to_string(size), bytes);
    std::string hex, error;
    ASSERT_TRUE(FileSha1(path, &hex, &error)) << error;
    EXPECT_EQ(hex, OpenSslSha1(bytes)) << size;
  }
  std::string hex, error;
  // A path that does not exist must fail, and the error text must name the path so the user can
  // tell which file was missing.
  EXPECT_FALSE(FileSha1(dir.path() + "/missing", &hex, &error));
  EXPECT_NE(error.find("missing"), std::string::npos);
}

// ReadSha1 accepts exactly forty hex digits in either case and hands them back lowercased.
TEST(ContentDigest, OnlyFortyHexDigitsAreADigest) {
  const std::string good = "A9993E364706816ABA3E25717850C26C9CD0D89D";
  std::string hex;
  ASSERT_TRUE(ReadSha1({{"sha1", good}}, &hex));
  EXPECT_EQ(hex, "a9993e364706816aba3e25717850c26c9cd0d89d");
  // Rejected: empty, 39 digits, 41 digits, a non-hex letter, and forty characters whose last is a
  // NUL, so the length alone is not enough.
  for (const std::string& bad : std::vector<std::string>{"", good.substr(1), good + "0",
                                "g9993e364706816aba3e25717850c26c9cd0d89d",
                                std::string("a9993e364706816aba3e25717850c26c9cd0d89\0", 40)}) {
    EXPECT_FALSE(ReadSha1({{"sha1", bad}}, &hex)) << bad;
  }
  // Attributes with no "sha1" entry give no digest.
  EXPECT_FALSE(ReadSha1({{"mtime", "1"}}, &hex));
}

// Parts read in any order, again, or never: the digest is always that of
// the whole source, and bytes are read twice only where a part could not
// be held or was never read.
TEST(ContentDigest, AnUploadSourceHashesPartsReadInAnyOrder) {
  // 10007 bytes in 1000-byte parts gives 11 parts, the last only 7 bytes long.
  const std::string bytes = RandomBytes(10 * 1000 + 7, 5);
  const std::uint64_t part = 1000;
  const std::size_t parts = 11;
  struct Case {
    const char* name;
    std::vector<std::size_t> order;  // parts read, in this order
    std::uint64_t hold_limit;
    bool no_read_again;  // every byte hashed from the reads themselves
  };
  std::vector<std::size_t> in_order(parts), reversed(parts), shuffled(parts);
  // All three orders start as 0..10; reversed is filled from the far end, and shuffled is then
  // permuted with a fixed seed so every run sees the same order.
  for (std::size_t i = 0; i < parts; ++i) in_order[i] = reversed[parts - 1 - i] = shuffled[i] = i;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
  // Parts 0, 1, 2, 3 and 10 are each read twice, some out of order; the expectations require no
  // bytes read again even with a hold limit of 0.
  std::vector<std::size_t> retried = {0, 1, 1, 0, 2, 3, 3, 4, 5, 6, 7, 8, 9, 10, 10, 2};
  std::vector<std::size_t> resumed = {3, 4, 7, 8, 9, 10};  // 0-2 and 5-6 were sent before
  // A hold limit of 20000 exceeds the whole source, so every part can be held; 2000 holds only two
  // parts, and 0 holds none.
  const Case cases[] = {
      {"in order", in_order, 0, true},
      {"reversed, all held", reversed, 20000, true},
      {"reversed, none held", reversed, 0, false},
      {"shuffled, two parts held", shuffled, 2000, false},
      {"shuffled, all held", shuffled, 20000, true},
      {"parts sent again", retried, 0, true},
      {"a resumed upload", resumed, 20000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<vrixsdk::UploadSource> memory = vrixsdk::MemoryUploadSource(bytes);
    HashingUploadSource source(*memory, c.hold_limit);
    for (std::size_t p : c.order) {
      const std::uint64_t offset = p * part;
      // For part 10 the offset is 10000, so the length is min(1000, 7) = 7.
      const std::size_t length = static_cast<std::size_t>(std::min(part, bytes.size() - offset));
      std::string out;
      ASSERT_TRUE(source.ReadAt(offset, length, &out).ok());
      ASSERT_EQ(out, bytes.substr(offset, length));  // passed on untouched
    }
    std::string hex;
    ASSERT_TRUE(source.Finish(&hex).ok());
    EXPECT_EQ(hex, OpenSslSha1(bytes));
    // Where holding cannot cover the reads, some bytes must be read again, but never as many as
    // the whole source.
    if (c.no_read_again) {
      EXPECT_EQ(source.bytes_read_again(), 0u);
    } else {
      EXPECT_GT(source.bytes_read_again(), 0u);
      EXPECT_LT(source.bytes_read_again(), bytes.size());
    }
  }
}

// Parts read on several threads at once, as an upload in parts reads them:
// whatever the hold limit, the digest is the whole source's.
TEST(ContentDigest, AnUploadSourceHashesPartsReadOnManyThreads) {
  const std::string bytes = RandomBytes(4 * 1024 * 1024 + 123, 11);
  const std::uint64_t part = 64 * 1024;
  // Rounds up: 4194427 bytes give 64 full parts plus a 65th part of 123 bytes.
  const std::uint64_t parts = (bytes.size() + part - 1) / part;
  for (std::uint64_t hold_limit : {std::uint64_t{0}, 2 * part, 8 * part, std::uint64_t{1} << 30}) {
    SCOPED_TRACE(hold_limit);
    std::unique_ptr<vrixsdk::UploadSource> memory = vrixsdk::MemoryUploadSource(bytes);
    HashingUploadSource source(*memory, hold_limit);
    std::atomic<std::uint64_t> next{0};
    std::atomic<bool> all_read{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        // The atomic post-increment gives each part number to exactly one thread, so every part is
        // read once, in an order that varies from run to run.
        for (std::uint64_t p = next++; p < parts; p = next++) {
          const std::uint64_t offset = p * part;
          std::string out;
          const std::size_t length =
              static_cast<std::size_t>(std::min<std::uint64_t>(part, bytes.size() - offset));
          // Failures are gathered in an atomic flag because gtest assertions are checked on the
          // main thread after the join.
          if (!source.ReadAt(offset, length, &out).ok() || out.size() != length) all_read = false;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_TRUE(all_read);
    std::string hex;
    ASSERT_TRUE(source.Finish(&hex).ok());
    EXPECT_EQ(hex, OpenSslSha1(bytes));
    // Thread timing makes the amount read again unpredictable, so only its upper bound is checked.
    EXPECT_LE(source.bytes_read_again(), bytes.size());
  }
}

TEST(MtimeAttribute, TimesNoLocalFileCanHoldAreUnknown) {
  struct Case {
    const char* text;
    bool known;
    bool unrepresentable;
  };
  // -2147483648 and 17179869183 are the accepted edges; one past either edge is rejected as
  // unrepresentable, while malformed text is neither known nor unrepresentable.
  const Case cases[] = {
      {"1700000000", true, false},
      {"0", true, false},
      {"-2147483648", true, false},
      {"17179869183", true, false},
      {"253402300799", false, true},  // 9999-12-31
      {"99999999999", false, true},
      {"-9999999999", false, true},
      {"17179869184", false, true},
      {"-2147483649", false, true},
      {"12x", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    std::int64_t seconds = 0;
    EXPECT_EQ(ReadMtime({{"mtime", c.text}}, &seconds), c.known) << c.text;
    EXPECT_EQ(UnrepresentableMtime({{"mtime", c.text}}, &seconds), c.unrepresentable) << c.text;
  }
}

}  // namespace
}  // namespace vrixcli

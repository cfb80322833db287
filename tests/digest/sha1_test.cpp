// CSHA1 against the FIPS 180 vectors and OpenSSL: whole messages, messages fed
// in pieces, file input and the text reports.
#include "vrix/sha1.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "oracle.h"

using namespace digest_test;
using vrixsdk::CSHA1;

namespace {

// Digest of `msg` fed in pieces of the given sizes, cycled; {} means one call.
std::string Sha1Hex(const Bytes& msg, const std::vector<size_t>& pieces = {}) {
  CSHA1 sha;
  Bytes copy = msg;  // Update takes a non-const pointer
  size_t pos = 0;
  // With no piece sizes, the first call takes the whole message. An empty message never reaches
  // Update at all, so Final runs on no input.
  for (size_t k = 0; pos < copy.size(); ++k) {
    size_t n = pieces.empty() ? copy.size() : pieces[k % pieces.size()];
    // The last piece is clamped to what remains. A zero size makes a zero-length Update, and k
    // still advances, so the loop moves on to the next size.
    if (n > copy.size() - pos) n = copy.size() - pos;
    sha.Update(copy.data() + pos, static_cast<unsigned int>(n));
    pos += n;
  }
  sha.Final();
  unsigned char digest[20];
  sha.GetHash(digest);
  return Hex(digest, 20);
}

const std::vector<std::vector<size_t>> kFeedings = {
    {},          // one call
    {1},         // a byte at a time
    {7, 13},     // small pieces, none aligned to a block
    {63, 2},     // pieces straddling every block boundary
    {64},        // whole blocks
    {65, 0, 127} // zero-length calls mixed in
};

}  // namespace

TEST(Sha1, Fips180Vectors) {
  struct Case {
    std::string msg;
    const char* digest;
  };
  const Case cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) {
    for (const auto& feeding : kFeedings) {
      SCOPED_TRACE("length " + std::to_string(c.msg.size()) + ", feeding " +
                   std::to_string(feeding.size()));
      EXPECT_EQ(Sha1Hex(ToBytes(c.msg), feeding), c.digest);
    }
  }
}

// Lengths around the point where the length field no longer fits the last
// block and padding needs one more.
TEST(Sha1, PaddingBoundaryLengths) {
  // 55 bytes plus the 0x80 byte and the 8-byte length fill exactly 64, so 56 needs a second block.
  // 119 and 120 are the same boundary one block later.
  std::mt19937 rng(1);
  for (size_t len : {55, 56, 57, 63, 64, 65, 119, 120, 127, 128}) {
    const Bytes msg = RandomBytes(rng, len);
    const std::string expected = Hex(OpenSslSha1(msg));
    for (const auto& feeding : kFeedings) {
      SCOPED_TRACE("length " + std::to_string(len) + ", feeding " +
                   std::to_string(feeding.size()));
      EXPECT_EQ(Sha1Hex(msg, feeding), expected);
    }
  }
}

TEST(Sha1, RandomMessagesMatchOpenSsl) {
  std::mt19937 rng(20240601);
  std::uniform_int_distribution<size_t> piece(1, 200);
  // Every length up to 5000, hashed in one call and again in three random piece sizes that repeat
  // in cycle.
  for (size_t len = 0; len <= 5000; ++len) {
    const Bytes msg = RandomBytes(rng, len);
    const std::string expected = Hex(OpenSslSha1(msg));
    SCOPED_TRACE("length " + std::to_string(len));
    ASSERT_EQ(Sha1Hex(msg), expected);
    ASSERT_EQ(Sha1Hex(msg, {piece(rng), piece(rng), piece(rng)}), expected);
  }
}

TEST(Sha1, ResetAfterFinalStartsANewMessage) {
  CSHA1 sha;
  Bytes first = ToBytes("some earlier message that is longer than one block of sixty-four bytes");
  sha.Update(first.data(), static_cast<unsigned int>(first.size()));
  sha.Final();
  unsigned char d1[20], d2[20];
  // Calling GetHash twice after one Final must give the same bytes.
  sha.GetHash(d1);
  sha.GetHash(d2);
  EXPECT_EQ(Hex(d1, 20), Hex(OpenSslSha1(first)));
  EXPECT_EQ(Hex(d2, 20), Hex(d1, 20)) << "GetHash is repeatable";

  sha.Reset();
  Bytes abc = ToBytes("abc");
  sha.Update(abc.data(), 3);
  sha.Final();
  sha.GetHash(d1);
  EXPECT_EQ(Hex(d1, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");

  // Reset followed directly by Final must give the digest of the empty message, the same value the
  // empty vector expects.
  sha.Reset();
  sha.Final();
  sha.GetHash(d1);
  EXPECT_EQ(Hex(d1, 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha1, ReportHashAppendsToTheGivenText) {
  CSHA1 sha;
  Bytes abc = ToBytes("abc");
  sha.Update(abc.data(), 3);
  sha.Final();

  struct Case {
    unsigned char type;
    const char* report;
  };
  // REPORT_HEX gives uppercase pairs and REPORT_DIGIT gives decimal values, both separated by
  // single blanks.
  const Case cases[] = {
      {CSHA1::REPORT_HEX,
       "A9 99 3E 36 47 06 81 6A BA 3E 25 71 78 50 C2 6C 9C D0 D8 9D"},
      {CSHA1::REPORT_DIGIT,
       "169 153 62 54 71 6 129 106 186 62 37 113 120 80 194 108 156 208 216 157"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    char empty[128] = "";
    sha.ReportHash(empty, c.type);
    EXPECT_STREQ(empty, c.report);

    char prefixed[128] = "abc: ";
    // The report is appended after existing text rather than replacing it.
    sha.ReportHash(prefixed, c.type);
    EXPECT_EQ(std::string(prefixed), std::string("abc: ") + c.report);
  }
  char empty[128] = "";
  sha.ReportHash(empty, CSHA1::REPORT_HEX);
  // 20 pairs of hex digits plus 19 blanks make 59 characters.
  EXPECT_EQ(std::strlen(empty), 59u);
  sha.ReportHash(nullptr, CSHA1::REPORT_HEX);  // ignored
}

TEST(Sha1, ReportHashOfUnknownTypeOverwritesTheStart) {
  CSHA1 sha;
  sha.Final();
  char buf[64];
  std::memset(buf, '#', sizeof buf);
  std::strcpy(buf, "previous text, long enough to outlast the error");
  // Saves the bytes past the first 28, which hold the tail of the old text and the '#' fill.
  const std::string before(buf + 28, buf + sizeof buf);
  sha.ReportHash(buf, 2);
  // 27 characters plus the NUL account for the 28 bytes. The text starts at the buffer's beginning
  // instead of being appended.
  EXPECT_STREQ(buf, "Error: Unknown report type!");
  EXPECT_EQ(std::string(buf + 28, buf + sizeof buf), before) << "only 28 bytes written";
}

// path_ holds the one temporary file currently in use. Write removes the previous file before
// making a new one, and TearDown removes the last.
class Sha1File : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  // Writes `content` to a new temporary file and returns its name.
  std::string Write(const Bytes& content) {
    if (!path_.empty()) std::remove(path_.c_str());
    // mkstemp replaces the XXXXXX in place, so tmpl ends up holding the real file name.
    std::string tmpl = ::testing::TempDir() + "vrix_sha1_XXXXXX";
    const int fd = mkstemp(&tmpl[0]);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_GE(fd, 0);
    if (fd >= 0) {
      EXPECT_EQ(write(fd, content.data(), content.size()),
                static_cast<ssize_t>(content.size()));
      close(fd);
    }
    path_ = tmpl;
    return path_;
  }
  std::string path_;
};

TEST_F(Sha1File, HashesTheWholeFileAroundTheReadSize) {
  std::mt19937 rng(7);
  // 7999, 8000, 8001 and 16000 put the end of the file just before, on and after 8000-byte
  // boundaries. 0 checks that an empty file adds nothing.
  for (size_t size : {0, 1, 7999, 8000, 8001, 16000, 20000}) {
    SCOPED_TRACE("file size " + std::to_string(size));
    const Bytes content = RandomBytes(rng, size);
    std::string name = Write(content);
    CSHA1 sha;
    ASSERT_TRUE(sha.HashFile(&name[0]));
    sha.Final();
    unsigned char d[20];
    sha.GetHash(d);
    EXPECT_EQ(Hex(d, 20), Hex(OpenSslSha1(content)));
  }
}

TEST_F(Sha1File, MixesWithUpdateAndLeavesStateAloneOnFailure) {
  const Bytes head = ToBytes("head:");
  const Bytes body = ToBytes(std::string(12345, 'x'));
  const Bytes tail = ToBytes(":tail");
  std::string name = Write(body);

  CSHA1 sha;
  Bytes h = head, t = tail;
  sha.Update(h.data(), static_cast<unsigned int>(h.size()));
  std::string missing = name + ".missing";
  // A missing file and a null name must return false without touching the running hash. The final
  // digest must cover only head, body and tail.
  EXPECT_FALSE(sha.HashFile(&missing[0]));
  EXPECT_FALSE(sha.HashFile(nullptr));
  ASSERT_TRUE(sha.HashFile(&name[0]));
  sha.Update(t.data(), static_cast<unsigned int>(t.size()));
  sha.Final();
  unsigned char d[20];
  sha.GetHash(d);

  Bytes all = head;
  all.insert(all.end(), body.begin(), body.end());
  all.insert(all.end(), tail.begin(), tail.end());
  EXPECT_EQ(Hex(d, 20), Hex(OpenSslSha1(all)));
}

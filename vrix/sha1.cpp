// SHA-1 (FIPS 180-1). Whole blocks are compressed straight from the caller's
// memory; only a partial head and tail go through m_buffer.
#include "vrix/sha1.h"

#include <cstdio>
#include <cstring>

namespace vrixsdk {

namespace {

inline std::uint32_t Rol(std::uint32_t v, int bits) {
  return (v << bits) | (v >> (32 - bits));
}

inline std::uint32_t LoadBigEndian(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
         (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

// The padding after the message: 0x80 then zeros. At most 64 bytes are used.
const unsigned char kPadding[64] = {0x80};

}  // namespace

CSHA1::CSHA1() : m_block(&m_workspace) { Reset(); }

CSHA1::~CSHA1() { Reset(); }

void CSHA1::Reset() {
  m_state[0] = 0x67452301;
  m_state[1] = 0xEFCDAB89;
  m_state[2] = 0x98BADCFE;
  m_state[3] = 0x10325476;
  m_state[4] = 0xC3D2E1F0;
  m_count[0] = 0;
  m_count[1] = 0;
}

// The message schedule lives in m_block->l as a rolling window of 16 words:
// from step 16 on, W[t] replaces W[t - 16] in slot t & 15.
#define SHA1_W0(i) (W[i] = LoadBigEndian(buffer + 4 * (i)))
#define SHA1_W(i)                                                              \
  (W[(i) & 15] = Rol(W[((i) + 13) & 15] ^ W[((i) + 8) & 15] ^                  \
                         W[((i) + 2) & 15] ^ W[(i) & 15],                      \
                     1))

#define SHA1_F1(b, c, d) ((((c) ^ (d)) & (b)) ^ (d))
#define SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
#define SHA1_F3(b, c, d) ((((b) | (c)) & (d)) | ((b) & (c)))

#define R0(v, w, x, y, z, i)                                                   \
  z += SHA1_F1(w, x, y) + SHA1_W0(i) + 0x5A827999 + Rol(v, 5);                 \
  w = Rol(w, 30);
#define R1(v, w, x, y, z, i)                                                   \
  z += SHA1_F1(w, x, y) + SHA1_W(i) + 0x5A827999 + Rol(v, 5);                  \
  w = Rol(w, 30);
#define R2(v, w, x, y, z, i)                                                   \
  z += SHA1_F2(w, x, y) + SHA1_W(i) + 0x6ED9EBA1 + Rol(v, 5);                  \
  w = Rol(w, 30);
#define R3(v, w, x, y, z, i)                                                   \
  z += SHA1_F3(w, x, y) + SHA1_W(i) + 0x8F1BBCDC + Rol(v, 5);                  \
  w = Rol(w, 30);
#define R4(v, w, x, y, z, i)                                                   \
  z += SHA1_F2(w, x, y) + SHA1_W(i) + 0xCA62C1D6 + Rol(v, 5);                  \
  w = Rol(w, 30);

void CSHA1::Transform(std::uint32_t* state, unsigned char* buffer) {
  std::uint32_t* const W = m_block->l;
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3],
                e = state[4];

  R0(a, b, c, d, e, 0)  R0(e, a, b, c, d, 1)  R0(d, e, a, b, c, 2)
  R0(c, d, e, a, b, 3)  R0(b, c, d, e, a, 4)  R0(a, b, c, d, e, 5)
  R0(e, a, b, c, d, 6)  R0(d, e, a, b, c, 7)  R0(c, d, e, a, b, 8)
  R0(b, c, d, e, a, 9)  R0(a, b, c, d, e, 10) R0(e, a, b, c, d, 11)
  R0(d, e, a, b, c, 12) R0(c, d, e, a, b, 13) R0(b, c, d, e, a, 14)
  R0(a, b, c, d, e, 15) R1(e, a, b, c, d, 16) R1(d, e, a, b, c, 17)
  R1(c, d, e, a, b, 18) R1(b, c, d, e, a, 19)

  R2(a, b, c, d, e, 20) R2(e, a, b, c, d, 21) R2(d, e, a, b, c, 22)
  R2(c, d, e, a, b, 23) R2(b, c, d, e, a, 24) R2(a, b, c, d, e, 25)
  R2(e, a, b, c, d, 26) R2(d, e, a, b, c, 27) R2(c, d, e, a, b, 28)
  R2(b, c, d, e, a, 29) R2(a, b, c, d, e, 30) R2(e, a, b, c, d, 31)
  R2(d, e, a, b, c, 32) R2(c, d, e, a, b, 33) R2(b, c, d, e, a, 34)
  R2(a, b, c, d, e, 35) R2(e, a, b, c, d, 36) R2(d, e, a, b, c, 37)
  R2(c, d, e, a, b, 38) R2(b, c, d, e, a, 39)

  R3(a, b, c, d, e, 40) R3(e, a, b, c, d, 41) R3(d, e, a, b, c, 42)
  R3(c, d, e, a, b, 43) R3(b, c, d, e, a, 44) R3(a, b, c, d, e, 45)
  R3(e, a, b, c, d, 46) R3(d, e, a, b, c, 47) R3(c, d, e, a, b, 48)
  R3(b, c, d, e, a, 49) R3(a, b, c, d, e, 50) R3(e, a, b, c, d, 51)
  R3(d, e, a, b, c, 52) R3(c, d, e, a, b, 53) R3(b, c, d, e, a, 54)
  R3(a, b, c, d, e, 55) R3(e, a, b, c, d, 56) R3(d, e, a, b, c, 57)
  R3(c, d, e, a, b, 58) R3(b, c, d, e, a, 59)

  R4(a, b, c, d, e, 60) R4(e, a, b, c, d, 61) R4(d, e, a, b, c, 62)
  R4(c, d, e, a, b, 63) R4(b, c, d, e, a, 64) R4(a, b, c, d, e, 65)
  R4(e, a, b, c, d, 66) R4(d, e, a, b, c, 67) R4(c, d, e, a, b, 68)
  R4(b, c, d, e, a, 69) R4(a, b, c, d, e, 70) R4(e, a, b, c, d, 71)
  R4(d, e, a, b, c, 72) R4(c, d, e, a, b, 73) R4(b, c, d, e, a, 74)
  R4(a, b, c, d, e, 75) R4(e, a, b, c, d, 76) R4(d, e, a, b, c, 77)
  R4(c, d, e, a, b, 78) R4(b, c, d, e, a, 79)

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

#undef SHA1_W0
#undef SHA1_W
#undef SHA1_F1
#undef SHA1_F2
#undef SHA1_F3
#undef R0
#undef R1
#undef R2
#undef R3
#undef R4

void CSHA1::Update(unsigned char* data, unsigned int len) {
  std::uint32_t j = (m_count[0] >> 3) & 63;

  const std::uint32_t bits = len << 3;  // modulo 2^32; the rest goes high
  m_count[0] += bits;
  if (m_count[0] < bits) ++m_count[1];
  m_count[1] += len >> 29;

  std::uint32_t i = 0;
  if (len > 63 - j) {
    i = 64 - j;
    std::memcpy(&m_buffer[j], data, i);
    Transform(m_state, m_buffer);
    for (; len - i >= 64; i += 64) Transform(m_state, &data[i]);
    j = 0;
  }
  if (len > i) std::memcpy(&m_buffer[j], &data[i], len - i);
}

bool CSHA1::HashFile(char* szFileName) {
  if (szFileName == nullptr) return false;
  std::FILE* in = std::fopen(szFileName, "rb");
  if (in == nullptr) return false;

  long size = 0;
  if (std::fseek(in, 0, SEEK_END) == 0) size = std::ftell(in);
  std::fseek(in, 0, SEEK_SET);
  if (size < 0) size = 0;

  // The reads follow the size found above; a read that comes back short (the
  // file shrank meanwhile) feeds only what it got, and the reading stops.
  constexpr size_t kPiece = 8000;
  unsigned char piece[kPiece];
  unsigned long left = static_cast<unsigned long>(size);
  while (left > 0) {
    const size_t want = left < kPiece ? left : kPiece;
    const size_t got = std::fread(piece, 1, want, in);
    if (got > 0) Update(piece, static_cast<unsigned int>(got));
    if (got < want) break;
    left -= want;
  }
  std::fclose(in);
  return true;
}

void CSHA1::Final() {
  unsigned char finalcount[8];
  for (int i = 0; i < 8; ++i) {
    finalcount[i] = static_cast<unsigned char>(
        (m_count[i >= 4 ? 0 : 1] >> ((3 - (i & 3)) * 8)) & 0xFF);
  }

  // 0x80, then zeros until the bit count is 448 modulo 512, in one call.
  const std::uint32_t used = (m_count[0] >> 3) & 63;
  const std::uint32_t padlen = used < 56 ? 56 - used : 120 - used;
  Update(const_cast<unsigned char*>(kPadding), padlen);
  Update(finalcount, 8);

  for (int i = 0; i < 20; ++i) {
    m_digest[i] = static_cast<unsigned char>(
        (m_state[i >> 2] >> ((3 - (i & 3)) * 8)) & 0xFF);
  }

  // Wipe the running state; compressing the zeroed buffer also clears the
  // schedule left in the workspace.
  std::memset(m_buffer, 0, sizeof m_buffer);
  std::memset(m_state, 0, sizeof m_state);
  std::memset(m_count, 0, sizeof m_count);
  std::memset(finalcount, 0, sizeof finalcount);
  Transform(m_state, m_buffer);
}

void CSHA1::ReportHash(char* szReport, unsigned char uReportType) {
  if (szReport == nullptr) return;
  if (uReportType != REPORT_HEX && uReportType != REPORT_DIGIT) {
    static const char kUnknown[] = "Error: Unknown report type!";
    std::memcpy(szReport, kUnknown, sizeof kUnknown);
    return;
  }
  const bool hex = uReportType == REPORT_HEX;
  char piece[8];
  for (int i = 0; i < 20; ++i) {
    if (hex) {
      std::snprintf(piece, sizeof piece, i == 0 ? "%02X" : " %02X", m_digest[i]);
    } else {
      std::snprintf(piece, sizeof piece, i == 0 ? "%u" : " %u",
                    static_cast<unsigned>(m_digest[i]));
    }
    std::strcat(szReport, piece);
  }
}

void CSHA1::GetHash(unsigned char* puDest) { std::memcpy(puDest, m_digest, 20); }

}  // namespace vrixsdk

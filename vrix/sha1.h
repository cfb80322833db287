// Incremental SHA-1 (FIPS 180-1 / 180-4): feed a message in pieces with
// Update or HashFile, complete it with Final, then read the 20-byte digest.
#pragma once

#include <cstdint>

namespace vrixsdk {

// One block of the message schedule, seen as bytes or as 16 words.
typedef union {
  unsigned char c[64];
  std::uint32_t l[16];
} SHA1_WORKSPACE_BLOCK;

class CSHA1 {
 public:
  enum { REPORT_HEX = 0, REPORT_DIGIT = 1 };

  CSHA1();
  ~CSHA1();
  CSHA1(const CSHA1&) = delete;
  CSHA1& operator=(const CSHA1&) = delete;

  // Starts a new message.
  void Reset();
  // Appends len bytes of data to the message.
  void Update(unsigned char* data, unsigned int len);
  // Appends the whole content of the named file; false for a null name or a
  // file that cannot be opened (the state is then unchanged). Neither resets
  // nor finalises.
  bool HashFile(char* szFileName);
  // Completes the message and writes the digest. The running state is wiped;
  // the next message needs Reset.
  void Final();
  // Appends the digest to the C string in szReport: REPORT_HEX gives 20
  // uppercase hex pairs separated by blanks, REPORT_DIGIT the byte values in
  // decimal. Any other type overwrites the buffer with an error text.
  void ReportHash(char* szReport, unsigned char uReportType = REPORT_HEX);
  // Copies the 20 digest bytes written by the last Final to puDest.
  void GetHash(unsigned char* puDest);

 private:
  // Compresses one 64-byte block into state.
  void Transform(std::uint32_t* state, unsigned char* buffer);

  std::uint32_t m_state[5];
  std::uint32_t m_count[2];  // message length in bits: [0] low, [1] high word
  unsigned char m_buffer[64];
  unsigned char m_digest[20];
  SHA1_WORKSPACE_BLOCK m_workspace;
  SHA1_WORKSPACE_BLOCK* m_block;  // always &m_workspace
};

}  // namespace vrixsdk

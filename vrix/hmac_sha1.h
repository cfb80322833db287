// HMAC-SHA1 (RFC 2104, block 64 bytes, digest 20 bytes) on top of CSHA1.
#pragma once

#include <memory>

#include "vrix/defs.h"
#include "vrix/sha1.h"

namespace vrixsdk {

class CHMAC_SHA1 : public CSHA1 {
 public:
  enum {
    SHA1_DIGEST_LENGTH = 20,
    SHA1_BLOCK_SIZE = 64,
    HMAC_BUF_LEN = 4096,
  };

  CHMAC_SHA1();
  ~CHMAC_SHA1();
  CHMAC_SHA1(const CHMAC_SHA1&) = delete;
  CHMAC_SHA1& operator=(const CHMAC_SHA1&) = delete;

  // Writes the 20-byte HMAC-SHA1 of text under key to digest. Texts and keys
  // of any length are accepted; a negative length counts as 0.
  void HMAC_SHA1(BYTE* text, int text_len, BYTE* key, int key_len, BYTE* digest);

 private:
  BYTE m_ipad[64];  // inner key block: key XOR 0x36
  BYTE m_opad[64];  // outer key block: key XOR 0x5C
  std::unique_ptr<BYTE[]> szReport;    // inner digest (20 bytes used)
  std::unique_ptr<BYTE[]> SHA1_Key;    // key zero-extended to 64 bytes
  std::unique_ptr<BYTE[]> AppendBuf1;  // inner key block + head of the text
  std::unique_ptr<BYTE[]> AppendBuf2;  // outer key block + inner digest
};

}  // namespace vrixsdk

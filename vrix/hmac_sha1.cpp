// HMAC-SHA1 (RFC 2104): H((K ^ opad) || H((K ^ ipad) || text)).
#include "vrix/hmac_sha1.h"

#include <cstring>

namespace vrixsdk {

CHMAC_SHA1::CHMAC_SHA1() {
  // Allocation failures propagate as std::bad_alloc; arrays already made are
  // released by their owners.
  szReport.reset(new BYTE[HMAC_BUF_LEN]);
  AppendBuf1.reset(new BYTE[HMAC_BUF_LEN]);
  AppendBuf2.reset(new BYTE[HMAC_BUF_LEN]);
  SHA1_Key.reset(new BYTE[HMAC_BUF_LEN]);
}

CHMAC_SHA1::~CHMAC_SHA1() = default;

void CHMAC_SHA1::HMAC_SHA1(BYTE* text, int text_len, BYTE* key, int key_len,
                           BYTE* digest) {
  if (text_len < 0 || text == nullptr) text_len = 0;
  if (key_len < 0 || key == nullptr) key_len = 0;

  std::memset(SHA1_Key.get(), 0, SHA1_BLOCK_SIZE);
  std::memset(m_ipad, 0x36, sizeof m_ipad);
  std::memset(m_opad, 0x5C, sizeof m_opad);

  // A key longer than a block is replaced by its digest.
  if (key_len > SHA1_BLOCK_SIZE) {
    Reset();
    Update(key, static_cast<unsigned int>(key_len));
    Final();
    GetHash(SHA1_Key.get());
  } else if (key_len > 0) {
    std::memcpy(SHA1_Key.get(), key, static_cast<size_t>(key_len));
  }

  // Inner digest. The inner message is the inner key block and the text; the
  // part of the text that fits the working buffer is assembled there and the
  // rest is fed straight from the caller's memory, so any length works.
  for (int i = 0; i < SHA1_BLOCK_SIZE; ++i) m_ipad[i] ^= SHA1_Key[i];
  const int room = HMAC_BUF_LEN - SHA1_BLOCK_SIZE;
  const int head = text_len < room ? text_len : room;
  std::memcpy(AppendBuf1.get(), m_ipad, SHA1_BLOCK_SIZE);
  if (head > 0) std::memcpy(AppendBuf1.get() + SHA1_BLOCK_SIZE, text, static_cast<size_t>(head));
  Reset();
  Update(AppendBuf1.get(), static_cast<unsigned int>(SHA1_BLOCK_SIZE + head));
  if (text_len > head) Update(text + head, static_cast<unsigned int>(text_len - head));
  Final();
  GetHash(szReport.get());

  // Outer digest over the outer key block and the inner digest.
  for (int i = 0; i < SHA1_BLOCK_SIZE; ++i) m_opad[i] ^= SHA1_Key[i];
  std::memcpy(AppendBuf2.get(), m_opad, SHA1_BLOCK_SIZE);
  std::memcpy(AppendBuf2.get() + SHA1_BLOCK_SIZE, szReport.get(), SHA1_DIGEST_LENGTH);
  Reset();
  Update(AppendBuf2.get(), SHA1_BLOCK_SIZE + SHA1_DIGEST_LENGTH);
  Final();
  GetHash(digest);
}

}  // namespace vrixsdk

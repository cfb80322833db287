// Request signing. The signed text, its encoding and the encodings of the
// result are what the service recomputes, so they must not drift.
#include "vrix/vrix_signature.h"

#include <cstring>

#include "vrix/base64.h"
#include "vrix/hmac_sha1.h"
#include "vrix/urlcoder.h"
#include "request_signing.h"

namespace vrixsdk {

namespace {

// Byte-wise comparison as unsigned values; a proper prefix sorts first.
bool NameLess(const std::string& a, const std::string& b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  return c < 0 || (c == 0 && a.size() < b.size());
}

}  // namespace

bool Signature::para_list_comp(const VRIXParamItem& l, const VRIXParamItem& r) {
  return !NameLess(r.sName, l.sName);
}

std::string Signature::MakeSignature(std::list<VRIXParamItem>& vItem,
                                     const std::string& apiName,
                                     const std::string& access_key) {
  // The order the service expects is that of a merge sort driven by
  // para_list_comp: ascending names, items of equal name reversed. A
  // comparator that is true for equal elements is not a valid ordering for
  // std::list::sort, so the same order is produced by reversing the list and
  // then sorting stably with a strict less-than.
  vItem.reverse();
  vItem.sort([](const VRIXParamItem& l, const VRIXParamItem& r) {
    return NameLess(l.sName, r.sName);
  });

  size_t size = apiName.size();
  for (const VRIXParamItem& item : vItem) size += item.sName.size() + item.sValue.size() + 2;
  std::string to_sign;
  to_sign.reserve(size);
  to_sign += apiName;
  for (const VRIXParamItem& item : vItem) {
    to_sign += '&';
    to_sign += item.sName;
    to_sign += '=';
    to_sign += item.sValue;  // raw: the whole text is encoded at once below
  }
  return MakeParamSignature(to_sign, access_key);
}

std::string Signature::MakeParamSignature(std::string& sign_param,
                                          const std::string& access_key) {
  sign_param = EncodeURL(sign_param);
  return SignEncodedText(sign_param, access_key);
}

std::string SignEncodedText(const std::string& encoded_text, const std::string& access_key) {
  // One per thread: the object holds 16 KiB of working buffers, too much to
  // build for every request, and keeps nothing between calls.
  thread_local CHMAC_SHA1 osign;
  BYTE tmp[CHMAC_SHA1::SHA1_DIGEST_LENGTH] = {0};
  // HMAC_SHA1 only reads its text and key.
  osign.HMAC_SHA1(const_cast<BYTE*>(reinterpret_cast<const BYTE*>(encoded_text.data())),
                  static_cast<int>(encoded_text.size()),
                  const_cast<BYTE*>(reinterpret_cast<const BYTE*>(access_key.data())),
                  static_cast<int>(access_key.size()), tmp);

  // 20 bytes give 28 Base64 characters, the last one "=".
  char outbuf[29] = {0};
  base64_encode(reinterpret_cast<const char*>(tmp), sizeof tmp, outbuf, 28);
  std::string signature;
  signature.reserve(32);
  AppendEncodedURL(&signature, outbuf, 28);
  return signature;
}

}  // namespace vrixsdk

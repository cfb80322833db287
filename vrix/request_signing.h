// The signature of a request whose signed text is already percent-encoded:
// the form the request pipeline builds in one pass beside the URL, without
// the sorted list the spelled-out Signature calls take. Both give the same
// signature for the same fields.
#pragma once

#include <string>

namespace vrixsdk {

// EncodeURL(Base64(HMAC-SHA1(access_key, encoded_text))).
std::string SignEncodedText(const std::string& encoded_text, const std::string& access_key);

}  // namespace vrixsdk

// The request signature the service checks:
//   EncodeURL(Base64(HMAC-SHA1(key, EncodeURL(apiName + "&name=value"...))))
// with the fields in ascending byte order of their names.
#pragma once

#include <list>
#include <string>

#include "vrix/defs.h"

namespace vrixsdk {

class Signature {
 public:
  Signature() = delete;

  // Order of the fields in the signed text: true unless l's name is greater
  // than r's (byte-wise, unsigned). Also true for equal names.
  static bool para_list_comp(const VRIXParamItem& l, const VRIXParamItem& r);

  // Sorts vItem in place (ascending by name; items of equal name end up in
  // the reverse of their given order) and returns the signature of apiName
  // followed by "&name=value" for every item, values raw.
  static std::string MakeSignature(std::list<VRIXParamItem>& vItem,
                                   const std::string& apiName,
                                   const std::string& access_key);

  // Replaces sign_param by its percent-encoded form and returns the
  // percent-encoded Base64 of its HMAC-SHA1 under access_key.
  static std::string MakeParamSignature(std::string& sign_param,
                                        const std::string& access_key);
};

}  // namespace vrixsdk

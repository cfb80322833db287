// Definitions shared by the client, its signing code and the digest and
// encoding helpers.
#pragma once

#include <string>

namespace vrixsdk {

// An unsigned 8-bit value, as the digest and encoding code handles bytes.
typedef unsigned char BYTE;

// One request field as it takes part in a signature: the field name and its
// value before any percent-encoding.
struct VRIXParamItem {
  std::string sName;
  std::string sValue;
};

}  // namespace vrixsdk

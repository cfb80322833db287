// How a request URL reaches libcurl. Internal to the SDK.
#pragma once

#include <string>

namespace vrixsdk {

// Splits "scheme://authority/path?query" into the origin
// ("scheme://authority/") and the request target ("/path?query") when
// libcurl would send that target exactly as it stands: visible ASCII only,
// no fragment, and no "." or ".." path segment (which libcurl removes).
// False, with nothing written, for any other URL; such a URL is handed to
// libcurl whole.
bool SplitRequestTarget(const std::string& url, std::string* origin, std::string* target);

}  // namespace vrixsdk

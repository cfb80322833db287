// Host settings as the client reads them: "[http://|https://]host[:port]".
// Internal to the SDK.
#pragma once

#include <string>

namespace vrixsdk {

struct Endpoint {
  std::string scheme;     // "http" or "https"
  std::string authority;  // host[:port], IPv6 addresses in brackets
};

// Splits and checks a host setting. The scheme is optional (http when
// absent, either case accepted); the host is a DNS name, a dotted IPv4
// address or a bracketed IPv6 address; the port 1 to 65535. Anything else
// (a path, "?", "#", "@", blanks, control bytes) is refused with the reason
// in *why.
bool ParseEndpoint(const std::string& text, Endpoint* endpoint, std::string* why);

// The host settings in force: the option when set, else the build default.
const std::string& ApiHostSetting(const std::string& option);
const std::string& DownloadHostSetting(const std::string& option);

// A value as it may be shown on one line: bytes below 0x20 and 0x7F as \xHH.
std::string PrintableValue(const std::string& text);

// Why the process's VRIX_* variables were refused; empty when they were
// usable. Clients built without options of their own refuse every request
// with this reason.
const std::string& DefaultClientOptionsProblem();

}  // namespace vrixsdk

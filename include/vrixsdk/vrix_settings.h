// Settings of the client that come from the build and may be replaced at run
// time through the environment. Each is read once per process, on first use,
// and is safe to read from several threads.
#pragma once

#include <string>

namespace vrixsdk {

// The API host (a host name, or host:port) used in request URLs when a client
// names none, and in the Host header when the transport settings give no
// "HOST". VRIX_API_HOST replaces the build default when it is set and not empty.
const std::string& DefaultApiHost();

// The start of every download URL: "http://" + download host + "/". The
// download host is VRIX_DOWNLOAD_HOST when set and not empty, else the build
// default.
const std::string& DownloadBase();

// Seconds a transfer may go without receiving anything before it is aborted
// (VRIX_STALL_TIMEOUT, default 120).
long StallTimeoutSeconds();

// The pure parts of the above, for callers that hold the text themselves.
// `env` may be null.
std::string ApiHostFrom(const char* env);
std::string DownloadBaseFrom(const char* env);
// Whole seconds > 0 (digits only, no sign or blanks, at most a year's worth);
// anything else gives the 120-second default.
long StallTimeoutFrom(const char* env);

constexpr long kDefaultStallTimeoutSeconds = 120;

}  // namespace vrixsdk

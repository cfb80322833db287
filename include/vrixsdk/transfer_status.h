// What the transport saw of a client's latest request: why it failed, or
// what the server answered. Reply texts stay as they are; this is where a
// caller learns the reason behind a local "http server error" reply.
#pragma once

#include <string>

namespace vrixsdk {

struct TransferStatus {
  // libcurl's result (a CURLcode); 0 when the transfer completed.
  int curl_code = 0;
  // libcurl's text for curl_code, or the client's own reason when it refused
  // to send (an unusable setting); empty after a completed transfer.
  std::string error;
  // The HTTP status received; 0 when no status line arrived.
  long http_status = 0;
  // A Retry-After header of the reply, in whole seconds; -1 when absent or
  // not a number of seconds.
  long retry_after_seconds = -1;
  // The reply passed the client's size cap, or the receiver of a streamed
  // body refused it: another try would end the same way.
  bool reply_too_large = false;
  bool sink_refused = false;
};

}  // namespace vrixsdk

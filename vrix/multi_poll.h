// A libcurl multi handle driven by a poll loop of our own. libcurl names the
// sockets and the deadline it wants to be woken for (its socket and timer
// callbacks); the loop polls them and tells libcurl which sockets are ready,
// so libcurl does not poll them again before it reads. Internal to the SDK.
#pragma once

#include <curl/curl.h>
#include <poll.h>

#include <chrono>
#include <vector>

namespace vrixsdk {

class MultiPoll {
 public:
  // Points the callbacks of `multi` at this object; Detach before either
  // goes away while the other lives on (libcurl calls them also when it
  // closes a kept connection). The lists start empty.
  void Attach(CURLM* multi);
  void Detach(CURLM* multi);

  // Lets libcurl start what was added to the handle since it last ran.
  CURLMcode Kick(CURLM* multi, int* running);

  // One wait of at most `max_wait`, shorter when libcurl's deadline comes
  // sooner, then libcurl runs what is ready and what is due. Returns
  // libcurl's result; *poll_failed when poll itself failed (an interrupted
  // poll is only a short wait).
  CURLMcode WaitAndRun(CURLM* multi, std::chrono::milliseconds max_wait, int* running,
                       bool* poll_failed);

 private:
  static int OnSocket(CURL*, curl_socket_t socket, int what, void* self, void*);
  static int OnTimer(CURLM*, long timeout_ms, void* self);

  std::vector<pollfd> sockets_;
  bool has_deadline_ = false;
  std::chrono::steady_clock::time_point deadline_;
  std::vector<pollfd> ready_;  // the copy poll fills in; kept for its buffer
};

}  // namespace vrixsdk

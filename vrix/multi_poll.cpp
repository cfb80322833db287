/*
 * Drives a libcurl multi handle with poll instead of libcurl's own wait. OnSocket keeps `sockets_`
 * in step with the sockets libcurl wants watched and in which direction, and OnTimer keeps the
 * deadline libcurl wants to be woken at. WaitAndRun polls those sockets for at most the shorter of
 * `max_wait` and the time left to that deadline. It then hands each ready socket, and a passed
 * deadline, to curl_multi_socket_action. Attach must come before Kick or WaitAndRun so that the
 * callbacks reach this object.
 */
#include "multi_poll.h"

#include <algorithm>
#include <cerrno>

namespace vrixsdk {

namespace {

// What libcurl is told of a socket that poll found ready.
int ReadyBits(short revents) {
  int bits = 0;
  // POLLHUP counts as readable so libcurl reads the closed connection and sees it end.
  if ((revents & (POLLIN | POLLHUP)) != 0) bits |= CURL_CSELECT_IN;
  if ((revents & POLLOUT) != 0) bits |= CURL_CSELECT_OUT;
  if ((revents & (POLLERR | POLLNVAL)) != 0) bits |= CURL_CSELECT_ERR;
  return bits;
}

}  // namespace

int MultiPoll::OnSocket(CURL*, curl_socket_t socket, int what, void* data, void*) {
  auto* self = static_cast<MultiPoll*>(data);
  // Null after Detach, so callbacks libcurl still makes, such as when it closes a kept connection,
  // change nothing.
  if (self == nullptr) return 0;
  auto& sockets = self->sockets_;
  auto it = std::find_if(sockets.begin(), sockets.end(),
                         [socket](const pollfd& p) { return p.fd == socket; });
  if (what == CURL_POLL_REMOVE) {
    if (it != sockets.end()) sockets.erase(it);
    return 0;
  }
  // A socket libcurl names again has its events replaced, so each fd is held once.
  const short events = static_cast<short>(((what & CURL_POLL_IN) != 0 ? POLLIN : 0) |
                                          ((what & CURL_POLL_OUT) != 0 ? POLLOUT : 0));
  if (it != sockets.end()) {
    it->events = events;
  } else {
    sockets.push_back(pollfd{socket, events, 0});
  }
  return 0;
}

int MultiPoll::OnTimer(CURLM*, long timeout_ms, void* data) {
  auto* self = static_cast<MultiPoll*>(data);
  if (self == nullptr) return 0;
  // A negative timeout means no timer. A timeout of 0 sets the deadline to now, so the next
  // WaitAndRun does not wait.
  self->has_deadline_ = timeout_ms >= 0;
  if (timeout_ms >= 0) {
    self->deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  }
  return 0;
}

void MultiPoll::Attach(CURLM* multi) {
  sockets_.clear();
  has_deadline_ = false;
  curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &MultiPoll::OnSocket);
  curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &MultiPoll::OnTimer);
  curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
}

void MultiPoll::Detach(CURLM* multi) {
  curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, nullptr);
  curl_multi_setopt(multi, CURLMOPT_TIMERDATA, nullptr);
}

CURLMcode MultiPoll::Kick(CURLM* multi, int* running) {
  return curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, running);
}

CURLMcode MultiPoll::WaitAndRun(CURLM* multi, std::chrono::milliseconds max_wait, int* running,
                                bool* poll_failed) {
  using Clock = std::chrono::steady_clock;
  *poll_failed = false;
  // With a max_wait of 200 and 50 ms left to the deadline, the wait is 50; a deadline already
  // passed gives 0.
  long wait_ms = static_cast<long>(std::max<std::chrono::milliseconds::rep>(0, max_wait.count()));
  if (has_deadline_) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    wait_ms = std::max<long>(0, std::min<long>(wait_ms, static_cast<long>(left.count())));
  }
  // Poll fills in the copy, and the loop below walks it, because the callbacks may change
  // `sockets_` while libcurl runs.
  ready_ = sockets_;
  const int n = wait_ms == 0 && ready_.empty()
                    ? 0
                    : poll(ready_.data(), static_cast<nfds_t>(ready_.size()), static_cast<int>(wait_ms));
  if (n < 0) {
    *poll_failed = errno != EINTR;
    return CURLM_OK;
  }
  CURLMcode mc = CURLM_OK;
  for (const pollfd& p : ready_) {
    // After an error the remaining ready sockets are skipped, and that error is returned.
    if (p.revents == 0 || mc != CURLM_OK) continue;
    mc = curl_multi_socket_action(multi, p.fd, ReadyBits(p.revents), running);
  }
  // The deadline is cleared before the call, since OnTimer may set a new one during it.
  if (mc == CURLM_OK && has_deadline_ && Clock::now() >= deadline_) {
    has_deadline_ = false;
    mc = curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, running);
  }
  return mc;
}

}  // namespace vrixsdk

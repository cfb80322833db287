// A deliberately bad HTTP server for tests: on 127.0.0.1, a free port, raw
// sockets, so it can lie about framing in ways no real server library will.
// Every connection gets the same scripted reply, whatever it asked for, and
// is closed after it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vrixtest {

struct HostileReply {
  std::string head;  // status line and headers, blank line included
  std::string body;  // sent right after the head
  // Then this many bytes of JSON white space, made as they are sent, so a
  // reply of hundreds of megabytes costs the test no memory.
  std::uint64_t filler_bytes = 0;
  // > 0: body and filler go out one byte every trickle_ms.
  int trickle_ms = 0;

  // 200 with "Content-Length: 100" and a shorter JSON body, then close.
  static HostileReply LyingLength();
  // 200, chunked, one chunk of a JSON body and no final chunk, then close.
  static HostileReply CutChunked();
  // 200 announcing a megabyte, then one byte a second (or every `ms`).
  static HostileReply Trickle(int ms = 1000);
  // `status` with a body of `bytes` (announced in Content-Length).
  static HostileReply Huge(int status, std::uint64_t bytes);
  // A redirection to `location`.
  static HostileReply Redirect(int status, const std::string& location);
  // 429 Too Many Requests with "Retry-After: seconds".
  static HostileReply TooManyRequests(int seconds);
};

class HostileServer {
 public:
  explicit HostileServer(HostileReply reply);
  ~HostileServer();  // closes every connection and joins every thread
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:PORT"
  std::string HostPort() const;
  // Requests whose head arrived so far.
  int Requests() const { return requests_; }
  // Reply bytes written to clients so far, heads included.
  std::uint64_t BytesSent() const { return bytes_sent_; }

 private:
  void Accept();
  void Serve(int fd);
  // Writes all of `data`; false once the client is gone or the server stops.
  bool SendAll(int fd, const char* data, std::size_t n);
  // Waits `ms`; false when the server stops meanwhile.
  bool Pause(int ms);

  HostileReply reply_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::atomic<std::uint64_t> bytes_sent_{0};
  std::mutex mu_;
  std::condition_variable stop_cv_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace vrixtest

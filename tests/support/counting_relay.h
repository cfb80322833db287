// A relay for tests on 127.0.0.1, a free port: every connection it accepts
// is counted and forwarded byte for byte to a loopback port, so a test can
// tell how many connections a client opened even when nothing it sent over
// them ever became a request (a TLS handshake the client gave up on).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vrixtest {

class CountingRelay {
 public:
  explicit CountingRelay(int target_port);
  ~CountingRelay();  // closes every connection and joins every thread
  CountingRelay(const CountingRelay&) = delete;
  CountingRelay& operator=(const CountingRelay&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:PORT"
  std::string HostPort() const;
  // Connections accepted so far.
  int Connections() const { return connections_; }

 private:
  void Accept();
  // Copies bytes both ways until either side closes.
  void Pump(int client, int upstream);

  int target_port_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::mutex mu_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace vrixtest

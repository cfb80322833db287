#include "hostile_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace vrixtest {

HostileReply HostileReply::LyingLength() {
  HostileReply r;
  r.head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n";
  r.body = "{\"code\":0,\"data\":{}}";
  return r;
}

HostileReply HostileReply::CutChunked() {
  HostileReply r;
  r.head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  r.body = "14\r\n{\"code\":0,\"data\":{}}\r\n";  // 0x14 = 20 bytes, and no "0\r\n\r\n"
  return r;
}

HostileReply HostileReply::Trickle(int ms) {
  HostileReply r;
  r.head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000000\r\n\r\n";
  r.body = "{";
  r.filler_bytes = 1000000 - 1;
  r.trickle_ms = ms;
  return r;
}

HostileReply HostileReply::Huge(int status, std::uint64_t bytes) {
  HostileReply r;
  r.head = "HTTP/1.1 " + std::to_string(status) + " Whatever\r\nContent-Type: application/json\r\n" +
           "Content-Length: " + std::to_string(bytes) + "\r\n\r\n";
  r.body = "{";
  r.filler_bytes = bytes - 1;
  return r;
}

HostileReply HostileReply::Redirect(int status, const std::string& location) {
  HostileReply r;
  r.head = "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + location +
           "\r\nContent-Length: 0\r\n\r\n";
  return r;
}

HostileReply HostileReply::TooManyRequests(int seconds) {
  HostileReply r;
  r.body = "{\"code\":429,\"msg\":\"slow down\"}";
  r.head = "HTTP/1.1 429 Too Many Requests\r\nRetry-After: " + std::to_string(seconds) +
           "\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\n\r\n";
  return r;
}

HostileServer::HostileServer(HostileReply reply) : reply_(std::move(reply)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("cannot listen on loopback");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

HostileServer::~HostileServer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  stop_cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  for (std::thread& t : workers_) t.join();
  ::close(listen_fd_);
}

std::string HostileServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

void HostileServer::Accept() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // shut down
    }
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] { Serve(fd); });
  }
}

bool HostileServer::SendAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    if (stopping_) return false;
    const ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes_sent_ += static_cast<std::uint64_t>(sent);
    data += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool HostileServer::Pause(int ms) {
  std::unique_lock<std::mutex> lock(mu_);
  return !stop_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
}

void HostileServer::Serve(int fd) {
  // Read the request head; any body is ignored.
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    head.append(buf, static_cast<std::size_t>(got));
  }
  if (head.find("\r\n\r\n") != std::string::npos) {
    ++requests_;
    bool open = SendAll(fd, reply_.head.data(), reply_.head.size());
    if (reply_.trickle_ms > 0) {
      std::string rest = reply_.body;
      for (std::size_t i = 0; open && i < rest.size(); ++i)
        open = SendAll(fd, &rest[i], 1) && Pause(reply_.trickle_ms);
      for (std::uint64_t i = 0; open && i < reply_.filler_bytes; ++i)
        open = SendAll(fd, " ", 1) && Pause(reply_.trickle_ms);
    } else {
      open = open && SendAll(fd, reply_.body.data(), reply_.body.size());
      static const std::string kBlock(64 * 1024, ' ');
      for (std::uint64_t left = reply_.filler_bytes; open && left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlock.size()));
        open = SendAll(fd, kBlock.data(), n);
        left -= n;
      }
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace vrixtest

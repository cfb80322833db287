#include "input_stream.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "stop_signals.h"

namespace vrixcli {
namespace {

class DescriptorSource : public vrixsdk::StreamSource {
 public:
  explicit DescriptorSource(int fd) : fd_(fd) {}

  vrixsdk::StatusOr<std::size_t> Read(char* buffer, std::size_t length) override {
    for (;;) {
      if (CaughtStopSignal() != 0) return vrixsdk::Status::Local("interrupted");
      // Waits a little at a time, so that a stop is seen while no input comes.
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, 200);
      if (ready < 0 && errno != EINTR) return Failure(errno);
      if (ready <= 0) continue;
      const ssize_t n = ::read(fd_, buffer, length);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR && errno != EAGAIN) return Failure(errno);
    }
  }

 private:
  static vrixsdk::Status Failure(int error) {
    return vrixsdk::Status::Local(std::string("cannot read standard input: ") +
                                  std::strerror(error));
  }
  int fd_;
};

}  // namespace

std::unique_ptr<vrixsdk::StreamSource> DescriptorStream(int fd) {
  return std::make_unique<DescriptorSource>(fd);
}

}  // namespace vrixcli

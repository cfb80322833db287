#include "std_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "exit_status.h"
#include "progress.h"

namespace vrixcli {

OutputBuffer::OutputBuffer(int fd) : fd_(fd), line_buffered_(::isatty(fd) == 1) {
  setp(buffer_, buffer_ + sizeof buffer_);
}

OutputBuffer::~OutputBuffer() { Drain(); }

bool OutputBuffer::Drain() {
  if (error_ != 0) {
    setp(buffer_, buffer_ + sizeof buffer_);  // dropped: nobody reads it
    return false;
  }
  const char* data = pbase();
  std::size_t left = static_cast<std::size_t>(pptr() - pbase());
  // Lines for a terminal never land inside a progress meter drawn there.
  std::optional<ScreenGuard> screen;
  if (line_buffered_ && left > 0) screen.emplace(fd_);
  while (left > 0) {
    const ssize_t n = ::write(fd_, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : EIO;
      break;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  setp(buffer_, buffer_ + sizeof buffer_);
  return error_ == 0;
}

OutputBuffer::int_type OutputBuffer::overflow(int_type c) {
  if (!Drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  if (line_buffered_ && traits_type::to_char_type(c) == '\n' && !Drain()) return traits_type::eof();
  return c;
}

std::streamsize OutputBuffer::xsputn(const char* s, std::streamsize n) {
  if (error_ != 0) return 0;
  std::streamsize done = 0;
  while (done < n) {
    if (pptr() == epptr() && !Drain()) return done;
    const std::streamsize room = epptr() - pptr();
    const std::streamsize take = n - done < room ? n - done : room;
    std::memcpy(pptr(), s + done, static_cast<std::size_t>(take));
    pbump(static_cast<int>(take));
    done += take;
  }
  if (line_buffered_ && std::memchr(s, '\n', static_cast<std::size_t>(n)) != nullptr && !Drain()) {
    return 0;
  }
  return done;
}

int OutputBuffer::sync() { return Drain() ? 0 : -1; }

int FinishOutput(std::ostream& out, const OutputBuffer& buffer, std::ostream& err, int status) {
  out.flush();
  if (buffer.error() == 0 && out) return status;
  if (buffer.error() != EPIPE) {
    err << "vrix: cannot write standard output";
    if (buffer.error() != 0) err << ": " << std::strerror(buffer.error());
    err << "\n";
  }
  return kExitFailure;
}

}  // namespace vrixcli

#include "tree_copiers.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "transfer_steps.h"

namespace vrixcli {
namespace {

// The one-file steps tell their failure in a line of their own; a tree
// copy tells it as an event instead. The step runs with its messages
// caught, and the cause is taken from the line ("vrix: WHAT: CAUSE").
class CaughtMessages {
 public:
  explicit CaughtMessages(Context& ctx)
      : io_{ctx.io.out, caught_, -1, false, false, ctx.io.in_fd},
        ctx_{ctx.settings, ctx.account, ctx.client, io_, ctx.bucket} {}
  Context& ctx() { return ctx_; }
  // The cause of the last line, after the known WHAT of the step.
  std::string Cause(const std::vector<std::string>& whats) const {
    std::string text = caught_.str();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const std::size_t line = text.rfind('\n');
    if (line != std::string::npos) text = text.substr(line + 1);
    for (const std::string& what : whats) {
      const std::string prefix = "vrix: " + Printable(what) + ": ";
      if (text.compare(0, prefix.size(), prefix) == 0) return text.substr(prefix.size());
    }
    return text.compare(0, 6, "vrix: ") == 0 ? text.substr(6) : text;
  }

 private:
  std::ostringstream caught_;
  Io io_;
  Context ctx_;
};

// Compares what the download brings with the local file, from its first
// byte again for every try.
class CompareSink : public vrixsdk::DownloadSink {
 public:
  explicit CompareSink(int fd) : fd_(fd) {}
  vrixsdk::Status Restart() override {
    if (::lseek(fd_, 0, SEEK_SET) != 0) return vrixsdk::Status::Local(std::strerror(errno));
    same_ = true;
    return vrixsdk::Status();
  }
  vrixsdk::Status Write(const char* data, std::size_t len) override {
    buffer_.resize(len);
    std::size_t got = 0;
    while (got < len) {
      const ssize_t n = ::read(fd_, buffer_.data() + got, len - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return vrixsdk::Status::Local(std::string("cannot read it: ") + std::strerror(errno));
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got != len || std::memcmp(buffer_.data(), data, len) != 0) same_ = false;
    return vrixsdk::Status();
  }
  // Same bytes, and the local file ends where the download did.
  bool Same() {
    char extra;
    return same_ && ::read(fd_, &extra, 1) == 0;
  }

 private:
  int fd_;
  bool same_ = true;
  std::vector<char> buffer_;
};

}  // namespace

bool ByteComparer::Same(const std::string& rel, bool* same, std::string* error) {
  const int fd = local_.OpenFile(rel, error);
  if (fd < 0) {
    *error = local_.Shown(rel) + ": " + *error;
    return false;
  }
  CompareSink sink(fd);
  vrixsdk::DownloadOptions options;
  options.timeout_seconds = remote_.ctx().settings.timeout_given ? -1 : 0;
  vrixsdk::StatusOr<std::uint64_t> got =
      remote_.ctx().client.Download(remote_.ctx().bucket, remote_.PathOf(rel), sink, options);
  if (!got) {
    ::close(fd);
    *error = remote_.PathOf(rel) + ": " + DescribeLookup(got.status());
    return false;
  }
  *same = sink.Same();
  ::close(fd);
  return true;
}

bool UploadCopier::Copy(const std::string& rel, const SideEntry& entry, std::uint64_t* bytes,
                        std::string* error) {
  CaughtMessages messages(to_.ctx());
  const std::string local = from_.Shown(rel), remote = to_.PathOf(rel);
  // Files go jobs at a time, each one part at a time: memory stays within
  // jobs x part size.
  if (PutFile(messages.ctx(), local, remote, options_, entry.via_link, false, 1, bytes) ==
      kExitOk) {
    return true;
  }
  *error = messages.Cause({"put " + local + " " + Printable(remote), "put " + local,
                           "put --resume " + local});
  return false;
}

bool DownloadCopier::Copy(const std::string& rel, const SideEntry&, std::uint64_t* bytes,
                          std::string* error) {
  CaughtMessages messages(from_.ctx());
  const std::string remote = from_.PathOf(rel);
  if (GetFileBelow(messages.ctx(), to_.root_fd(), to_.root(), rel, remote, false, bytes)) {
    return true;
  }
  *error = messages.Cause({"get " + Printable(remote)});
  return false;
}

}  // namespace vrixcli

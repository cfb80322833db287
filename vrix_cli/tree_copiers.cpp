#include "tree_copiers.h"

#include <sstream>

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

}  // namespace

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

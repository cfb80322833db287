#include "context.h"

#include <mutex>
#include <string_view>

#include "progress.h"
#include "run_record.h"
#include "vrixsdk/printable.h"

namespace vrixcli {

void Context::Error(const std::string& what, const std::string& cause) const {
  // Workers of one command may fail at once; each line stays whole.
  static std::mutex lines;
  std::lock_guard<std::mutex> hold(lines);
  // A meter drawn on the same terminal is erased first, as for output.
  ScreenGuard screen(io.err_fd);
  io.err << "vrix: " << vrixsdk::ControlsEscaped(what) << ": " << cause << "\n";
  io.err.flush();
  RunRecord& run = RunRecord::Current();
  run.Failed();
  if (run.logging()) run.Log(RunRecord::Level::kError, what + ": " + cause);
}

bool Context::ShowProgress() const {
  if (settings.quiet || settings.progress == ProgressMode::kOff) return false;
  if (settings.progress == ProgressMode::kOn) return true;
  return io.err_is_terminal;
}

std::string RemotePathProblem(const std::string& arg) {
  if (arg.empty()) return "is empty (\"/\" names the root)";
  std::size_t begin = 0;
  while (begin <= arg.size()) {
    std::size_t end = arg.find('/', begin);
    if (end == std::string::npos) end = arg.size();
    const std::string_view segment(arg.data() + begin, end - begin);
    if (segment == "." || segment == "..") {
      return "holds a \"" + std::string(segment) +
             "\" segment (remote paths are sent as written; name the directory itself)";
    }
    begin = end + 1;
  }
  return "";
}

std::string RemotePath(const std::string& path) { return vrixsdk::NormalRemotePath(path); }

std::string ParentPath(const std::string& normalized) {
  std::size_t slash = normalized.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return normalized.substr(0, slash);
}

std::string BaseName(const std::string& normalized) {
  std::size_t slash = normalized.rfind('/');
  return slash == std::string::npos ? normalized : normalized.substr(slash + 1);
}

}  // namespace vrixcli

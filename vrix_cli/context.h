// What every command receives: the run's settings, the account, the service
// and the output streams.
#pragma once

#include <ostream>
#include <string>

#include "exit_status.h"
#include "remote.h"
#include "settings.h"
#include "vrixsdk/printable.h"

namespace vrixcli {

using vrixsdk::AppendPrintable;
using vrixsdk::Printable;

struct Io {
  std::ostream& out;
  std::ostream& err;
  int err_fd = 2;  // where the progress meter draws
  bool err_is_terminal = false;
  // Standard output is a terminal: no meter is drawn over a file's bytes
  // written there (cat, get REMOTE -).
  bool out_is_terminal = false;
  int in_fd = 0;  // what put - reads
};

struct Context {
  const Settings& settings;
  const Account& account;
  vrixsdk::Client& client;  // every request of the run goes through it
  Io& io;
  std::string bucket;  // --bucket, else the configuration's

  // Prints "vrix: <what>: <cause>" on standard error.
  void Error(const std::string& what, const std::string& cause) const;
  // True when a transfer or walk should draw its meter.
  bool ShowProgress() const;
};

// Why `arg`, a remote path as the user typed it, is refused; empty when it
// is usable. Every command checks each remote path it is given with this
// before anything is sent: an empty argument is refused (a variable that
// expanded to nothing must not read as the root), and so is a "." or ".."
// segment, which vrix would send as it stands and a service may resolve
// (so "/a/.." could name the root).
std::string RemotePathProblem(const std::string& arg);

// A remote path in the form the service takes: one leading "/", no
// trailing one (the root stays "/"), runs of "/" collapsed. Only for an
// argument RemotePathProblem accepts.
std::string RemotePath(const std::string& path);
// The folder that holds `path` ("/" for a name in the root) and the last name.
std::string ParentPath(const std::string& normalized);
std::string BaseName(const std::string& normalized);

}  // namespace vrixcli

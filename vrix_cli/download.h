// Downloading one file through the run's client, streamed to disk with the
// client's bounds and TLS: connection time-out, stall time-out (no byte for
// that many seconds aborts), the CA file for https, and the request
// time-out only when one was given (--timeout / VRIX_TIMEOUT), since a large
// file may take longer than one API request should.
//
// The bytes go to a temporary file ".NAME.vrix-XXXXXX" in LOCAL's folder,
// which is flushed and renamed to LOCAL only when it holds exactly the
// size the service gave; on any failure it is removed. A killed process can
// leave such a temporary file, never a partial LOCAL.
#pragma once

#include <cstdint>
#include <string>

#include "progress.h"
#include "remote.h"

namespace vrixcli {

struct DownloadPlan {
  std::string bucket;
  std::string remote_path;  // normalised
  std::string local_path;   // the final name
};

bool DownloadFile(vrixsdk::Client& client, const Settings& settings, const DownloadPlan& plan,
                  bool show_progress, int progress_fd, std::string* error);

}  // namespace vrixcli

// Downloading one file through the run's client, streamed to disk with the
// client's bounds and TLS: connection time-out, stall time-out (no byte for
// that many seconds aborts), the CA file for https, and the request
// time-out only when one was given (--timeout / VRIX_TIMEOUT), since a large
// file may take longer than one API request should.
//
// The bytes go to the plan's LocalTarget: for a file, a temporary file
// beside it, which is flushed and renamed over it only when it holds
// exactly the size the service gave, and removed on any failure (a killed
// process can leave such a temporary file, never a partial file); a FIFO
// or character device is written in place.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "local_target.h"
#include "progress.h"
#include "remote.h"

namespace vrixcli {

struct DownloadPlan {
  std::string bucket;
  std::string remote_path;  // normalised
  LocalTarget* target = nullptr;  // where the bytes go
  std::ostream* notes = nullptr;  // -v: what was taken as unknown, one line each
};

// The file gets the modification time its "mtime" attribute holds, when
// it holds one the local file system can (a note says when not). When the
// object has a digest ("sha1") the bytes are checked against it: bytes
// that differ fail the download and the local file stays as it was.
// *size, when given, receives the bytes written.
bool DownloadFile(vrixsdk::Client& client, const Settings& settings, const DownloadPlan& plan,
                  bool show_progress, int progress_fd, std::string* error,
                  std::uint64_t* size = nullptr);

}  // namespace vrixcli

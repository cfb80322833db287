// The one-file steps put, get, put -r, get -r and sync are made of. Each
// prints its own failure in one line (safe from several threads at once).
#pragma once

#include <cstdint>
#include <string>

#include "commands.h"

namespace vrixcli {

// One local file to `remote_path`, whose "mtime" attribute then holds the
// file's modification time. Without `follow_link` a file that became a
// symbolic link is refused. `part_jobs` parts are in flight at once. On
// success *bytes holds the size sent.
int PutFile(Context& ctx, const std::string& local, const std::string& remote_path,
            const PutOptions& options, bool follow_link, bool show_progress, int part_jobs,
            std::uint64_t* bytes);

// The remote file `remote_path` to `relative` below the open folder
// `root_fd` (shown as `local_root`), reached one name at a time without
// following links and making missing folders; the file gets the remote
// "mtime". *bytes holds the size on success.
bool GetFileBelow(Context& ctx, int root_fd, const std::string& local_root,
                  const std::string& relative, const std::string& remote_path, bool show_progress,
                  std::uint64_t* bytes);

// folder + "/" + rel, without doubling a "/".
std::string JoinLocal(const std::string& folder, const std::string& rel);

}  // namespace vrixcli

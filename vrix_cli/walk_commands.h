// du, count, ls and urls: visitors over the walk engine, sharing its
// workers, retries, pacing, keep-going and checkpoints.
#pragma once

#include <string>

#include "context.h"
#include "path_filter.h"

namespace vrixcli {

struct WalkOptions {
  bool keep_going = false;
  std::string checkpoint;       // file of a resumable walk; empty: none
  int checkpoint_every = 10;    // seconds between saves (0: before every request)
  int depth = 0;                // du: directories this many levels below PATH get a line too
  bool recursive = false;       // ls -R
  bool long_format = false;     // ls -l
  // --include/--exclude (and --shard for ls -R and urls): the files taken,
  // by their path below PATH; totals count only those.
  Selection selection;
  bool human = false;           // ls -l -h, du -h: sizes as "1.5K", "20M"
  // du's pictures of the walk (du_picture.h): files to write ("-" for
  // standard output) and the tree drawn on standard output.
  std::string html;
  std::string ncdu;
  bool tree = false;
};

int RunDu(Context& ctx, const std::string& path, const WalkOptions& options);
int RunCount(Context& ctx, const std::string& path, const WalkOptions& options);
int RunLs(Context& ctx, const std::string& path, const WalkOptions& options);
int RunUrls(Context& ctx, const std::string& path, const WalkOptions& options);

// The path a walk of `path` starts from: normalised, with one trailing "/"
// ("/" for the root), the form every directory of the walk takes.
std::string WalkStart(const std::string& path);

}  // namespace vrixcli

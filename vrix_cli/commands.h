// The subcommands of vrix that act on single objects and on buckets. Each
// returns the process exit status and writes its own messages.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "context.h"
#include "local_side.h"
#include "path_filter.h"

namespace vrixcli {

int RunMkdir(Context& ctx, const std::string& path, bool parents);
int RunRmdir(Context& ctx, const std::string& path);
struct RmOptions {
  bool recursive = false;  // -r: a directory and everything below it
  bool force = false;      // --force: -r may take "/"; bucket rm may empty the bucket
  // --dry-run: print what would be removed, one line each in the order it
  // would go, after the same look-ups and checks, and remove nothing.
  bool dry_run = false;
  // -r: only the files below each PATH it takes go, and no directory.
  Selection selection;
};
int RunRm(Context& ctx, const std::vector<std::string>& paths, const RmOptions& options = {});
int RunMv(Context& ctx, const std::string& from, const std::string& to);
int RunStat(Context& ctx, const std::string& path);
int RunMetaSet(Context& ctx, const std::string& path,
               const std::vector<std::pair<std::string, std::string>>& fields);

int RunBucketLs(Context& ctx);
int RunBucketInfo(Context& ctx, const std::string& name);
int RunBucketCreate(Context& ctx, const std::string& name);
int RunBucketRm(Context& ctx, const std::string& name, const RmOptions& options);
int RunBucketSet(Context& ctx, const std::string& name,
                 const std::vector<std::pair<std::string, std::string>>& fields);

// What put -r, get -r and sync take of a tree and whether they only tell.
struct TreeOptions {
  Selection selection;  // --include/--exclude, --shard
  // --dry-run: print one line per action ("would upload L -> R") after the
  // same listings and look-ups, and change nothing.
  bool dry_run = false;
  LinkMode links = LinkMode::kSkip;  // --links: symbolic links of a local source
};

struct PutOptions {
  std::uint64_t part_size = std::uint64_t{8} << 20;
  bool resume = false;     // keep a journal and send only the parts it lacks
  bool recursive = false;  // -r: LOCAL is a directory tree
  bool keep_going = false; // -r: a tree with entries left out ends with exit 2, marked partial
  TreeOptions tree;        // -r only
};
// LOCAL "-" is standard input, uploaded as it arrives (a local file named
// "-" is "./-").
int RunPut(Context& ctx, const std::string& local, const std::string& remote,
           const PutOptions& options);
// With `recursive`, a tree with files left out ends with exit status 1, or
// with `keep_going` 2 and the closing line marked partial. LOCAL "-" is
// standard output.
int RunGet(Context& ctx, const std::string& remote, const std::string& local, bool recursive = false,
           bool keep_going = false, const TreeOptions& tree = TreeOptions());

// sync: make DST hold what SRC holds. One of the two is remote, written
// with the "vrix:" mark ("vrix:/photos"); files missing at DST, or whose
// size differs, or (without size_only) whose modification times both sides
// know and differ, are copied.
struct SyncOptions {
  TreeOptions tree;
  bool size_only = false;      // --size-only
  bool checksum = false;       // --checksum: files of one size compared by digest
  bool delete_extra = false;   // --delete: remove DST files SRC lacks
  bool keep_going = false;
  bool force = false;          // --force: --delete even when SRC holds no file
  std::int64_t max_delete = -1;  // --max-delete N: more planned deletes delete nothing
  bool one_way = false;        // check --one-way: files only DST holds are fine
  bool download = false;       // check --download: files of one size compared byte by byte
};
int RunSync(Context& ctx, const std::string& src, const std::string& dst,
            const SyncOptions& options);
// copy: sync without deletes.
int RunCopy(Context& ctx, const std::string& src, const std::string& dst,
            const SyncOptions& options);
// check: what differs between SRC and DST, told one line each; exit status
// 0 when they hold the same files, 1 otherwise.
int RunCheck(Context& ctx, const std::string& src, const std::string& dst,
             const SyncOptions& options);

// Whether sync copies a file: the destination lacks it, the sizes differ,
// or (unless `size_only`) both sides know a modification time and the
// times differ. A size of -1 is unknown and differs from every size.
bool SyncDiffers(bool dst_exists, std::int64_t src_size, std::int64_t dst_size,
                 const std::int64_t* src_mtime, const std::int64_t* dst_mtime, bool size_only);

// Each file to standard output in turn; one that fails is told and the rest
// still go (exit status 1).
int RunCat(Context& ctx, const std::vector<std::string>& paths);

}  // namespace vrixcli

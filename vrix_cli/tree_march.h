// The one road of every tree copy (put -r, get -r, sync, copy) and of
// check: both sides are walked folder by folder in step, each folder's
// names in byte order on both sides, so what is held at once is a few
// folders' listings, not the tree. Each pair of entries becomes an action:
// copy, skip (and why), delete, make a folder, a conflict or a failure.
// Actions that need a request run on `jobs` workers; folders are listed by
// the same workers.
//
// Brakes on deletes: deletes are planned during the march and run only
// after it ended with both sides listed and every copy done, and only when
// nothing failed (an unreadable folder, a link that could not be
// followed, a listing error, a conflict, a failed copy); otherwise one
// line "not deleting: N errors" and no delete at all. A source that holds
// no file at all deletes nothing unless forced (a mount point that failed
// to mount looks just like an empty folder), and more deletes than
// max_delete delete nothing. A source folder whose destination holds
// entries it did not list is listed a second time before they count as
// extra (an empty or cut-short page is the easiest lie); a listing that
// changes between the two fails the run.
#pragma once

#include <cstdint>
#include <string>

#include "path_filter.h"
#include "tree_report.h"
#include "tree_side.h"

namespace vrixcli {

// Copies one file of the source to the same place of the destination.
class FileCopier {
 public:
  virtual ~FileCopier() = default;
  virtual const char* verb() const = 0;  // "upload", "download", "copy"
  // *bytes holds the size copied; false with *error.
  virtual bool Copy(const std::string& rel, const SideEntry& from, std::uint64_t* bytes,
                    std::string* error) = 0;
};

// Compares the bytes of a file on both sides (check --download).
class FileComparer {
 public:
  virtual ~FileComparer() = default;
  // *same tells whether the two files hold the same bytes; false with
  // *error when one could not be read.
  virtual bool Same(const std::string& rel, bool* same, std::string* error) = 0;
};

struct MarchOptions {
  const Selection* selection = nullptr;  // null: every file
  int jobs = 1;
  bool dry_run = false;
  // Destination listed and files compared (sync, copy, check); otherwise
  // every selected file is copied and the destination is not listed
  // (put -r, get -r).
  bool compare = true;
  bool size_only = false;
  // Files of one size are compared by their SHA-1 where both sides have
  // one (the remote's stored digest, the local one computed from its
  // bytes); equal digests are the same file whatever the times say. A
  // remote file without a digest is compared as without this.
  bool checksum = false;
  bool delete_extra = false;  // --delete
  bool force = false;         // --force: delete even when the source holds no file
  std::int64_t max_delete = -1;  // --max-delete N; -1: no limit
  // Folders are made as the march meets them, empty ones too; otherwise
  // only the folders a copied file needs.
  bool make_every_folder = true;
  // check: nothing is copied or deleted; what differs is told.
  bool check = false;
  bool one_way = false;  // check: files only the destination holds are fine
  // check: files of one size are read on both sides and compared.
  // Without it check compares digests as `checksum` does.
  FileComparer* comparer = nullptr;
};

// Walks and acts. `copier` may be null for check. The status: 0, or 1 when
// an item failed or the delete limit held the deletes back, or 64 when an
// empty source held them back; every cause is told through `report`.
int RunMarch(TreeSide& src, bool src_exists, TreeSide& dst, bool dst_exists, FileCopier* copier,
             const MarchOptions& options, TreeReport& report);

// Whether a file with these sizes and times is copied again: sizes differ
// (or one is unknown), or, unless `size_only`, both times are known and
// differ. A time a local file could not hold is unknown, so a file whose
// time the file system rounded is not copied again and again.
bool FileDiffers(std::int64_t src_size, std::int64_t dst_size, const SideEntry& src,
                 const SideEntry& dst, bool size_only);

}  // namespace vrixcli

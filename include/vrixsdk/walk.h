// What a walk of a bucket's tree shows its caller: the entries of a listing,
// the pages they come on, the walk's outcome, and the hooks that shape a walk
// (a filter of directories, a checkpoint to resume from later). The walk
// itself is Client::WalkTree (client.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "status.h"
#include "transfer_status.h"

namespace vrixsdk {

enum class EntryType { kFile, kDirectory };

// One entry of a directory listing.
struct Entry {
  std::string name;  // the listing's "name"; missing reads as empty
  EntryType type = EntryType::kFile;
  std::optional<std::uint64_t> size;  // when the listing gives a whole number >= 0
  // The modification time, in seconds since the epoch, when it is known
  // (the directory listing does not give it; vrix keeps it as the object
  // attribute "mtime", see Client::Stat).
  std::optional<std::int64_t> mtime;
  bool is_file() const { return type == EntryType::kFile; }
  bool is_directory() const { return type == EntryType::kDirectory; }
};
bool operator==(const Entry& a, const Entry& b);
inline bool operator!=(const Entry& a, const Entry& b) { return !(a == b); }

// True for a name that can stand in a path: not empty, "." or "..", and
// without "/" or NUL.
bool UsableName(const std::string& name);

// How a subdirectory's path is formed from its parent's.
enum class PathJoin {
  kTrailingSlash,  // parent + name + "/": "/", "/a/", "/a/b/"
  kLeadingSlash,   // parent + "/" + name: "/", "//a", "//a/b"
};
void AppendChild(PathJoin join, std::string* path, std::string_view name);

// One try of a listing page that did not give a usable page.
struct FailedTry {
  std::string reply;            // the reply text the client left
  bool client_failed = false;   // the client's operation returned false
  int code = 0;                 // "code" of that reply as the walk reads it
  TransferStatus transfer;
  Status status;                // what the try came to
};

// One page of a directory as the walk gets it.
struct ListingPage {
  enum Status {
    kFailed,    // no try gave a usable page
    kComplete,  // no further entries
    kEntries,   // `entries` follow
  };
  static constexpr std::size_t kNoBadEntry = static_cast<std::size_t>(-1);

  Status status = kFailed;
  std::vector<Entry> entries;
  std::vector<FailedTry> failed_tries;  // every failed try, in order
  int code = 0;     // with kFailed: "code" and "msg" of the last try
  std::string msg;
  // With kEntries: the first entry whose name no path may hold (empty,
  // ".", "..", holding "/" or NUL), or kNoBadEntry. An empty name on a last
  // entry of file type is left to the marker check: the listing cannot be
  // paged on past it.
  std::size_t bad_entry = kNoBadEntry;
};

// Where a walk stands: the directories it is in, outermost first, each with
// the page it is on. Enough to go on later from there, visiting every entry
// not yet visited exactly once.
struct WalkFrontier {
  struct Frame {
    std::string path;
    std::string marker;                        // the page the directory is on ("" for the first)
    std::vector<std::string> earlier_markers;  // sent before `marker`
    // Entries of that page already visited. For every frame but the last,
    // the entry at `done` is the directory of the next frame, being walked.
    std::size_t done = 0;
  };
  std::vector<Frame> frames;
};

// Asked by the walk before each listing request whether to save where it
// stands; a hook that saves also keeps whatever totals its visitor holds.
class WalkCheckpoint {
 public:
  virtual ~WalkCheckpoint() = default;
  // Cheap: true when a snapshot is wanted now.
  virtual bool Due() = 0;
  // Takes the snapshot; false ends the walk there (WalkResult::kInterrupted).
  virtual bool Save(const WalkFrontier& frontier) = 0;
};

// Why a listing that answered cannot be walked on.
struct Refusal {
  enum Kind {
    kBadName,    // an entry's name cannot stand in a path; `text` is the name
    kNoAdvance,  // the page's last name is empty or the marker just sent; `text` is that marker
    kCycle,      // the page's last name is a marker this directory already sent; `text` is it
  };
  Kind kind;
  std::string_view text;
};

// Which subdirectories a walk lists. Asked with a directory's path as the
// walk forms it (PathJoin), before any page of it is fetched, and from the
// threads that fetch pages ahead too: it must give the same answer for the
// same path every time and read nothing that changes during the walk.
class DirFilter {
 public:
  virtual ~DirFilter() = default;
  // False: the walk passes the directory by, unlisted and untold.
  virtual bool Enters(const std::string& dir) const = 0;
};

// Everything a walk tells, in listing order, depth first. Called on the
// walk's own thread, one call at a time.
class WalkVisitor {
 public:
  virtual ~WalkVisitor() = default;
  virtual PathJoin Join() const = 0;
  // The walk's filter of directories, alive for the whole walk; null: every
  // directory is listed.
  virtual const DirFilter* Dirs() const { return nullptr; }
  // A try of a page that failed, as it happened (before the page's outcome).
  virtual void OnFailedTry(const FailedTry& failed) = 0;
  // The page of `dir` failed on every try; `page` holds the last code and msg.
  virtual void OnPageFailed(const std::string& dir, const ListingPage& page) = 0;
  // `dir` answered with a listing that cannot be walked on.
  virtual void OnRefused(const std::string& dir, const Refusal& refusal) = 0;
  // A usable page of `dir`, before any of its entries is visited.
  virtual void OnPage(const std::string& dir, const ListingPage& page) { (void)dir, (void)page; }
  // A file entry of `dir`, in listing order.
  virtual void OnFile(const std::string& dir, const Entry& file) = 0;
  // A subdirectory of `dir` the walk enters (its filter let it through),
  // before any page of it; `path` is its own path as the walk forms it.
  virtual void OnDirStart(const std::string& dir, const Entry& entry, const std::string& path) {
    (void)dir, (void)entry, (void)path;
  }
  // A directory below the start ended: every page below it was fetched, or not.
  virtual void OnDirEnd(const std::string& dir, bool walked) = 0;
};

// What a walk came to, and why when it did not complete.
enum class WalkResult {
  kComplete,  // every page below the start was fetched
  kFailed,    // a page failed or was refused; the walk stopped there
  kPartial,   // keep-going: some directories failed and were skipped
  kInterrupted,  // the checkpoint hook ended the walk after a snapshot, or the
                 // requests were cancelled (saved first when there is a hook)
};

struct WalkOutcome {
  WalkResult result = WalkResult::kComplete;
  // Ok when the walk completed. Otherwise the first failure: the last try
  // of a directory that failed on every try, a listing that cannot be walked
  // on (kBadReply, naming the directory), the cancellation (kCancelled), or
  // the checkpoint hook that ended the walk (kLocal).
  Status status;
  std::uint64_t failed_directories = 0;  // failed or refused (skipped with keep_going)
  bool ok() const { return result == WalkResult::kComplete; }
};

// What a tree holds (Client::Usage): files and directories below the start,
// and the bytes of the files whose listing gives a size.
struct TreeUsage {
  std::uint64_t files = 0;
  std::uint64_t directories = 0;
  std::uint64_t bytes = 0;
};

// How a subtree is walked (Client::Walk, Client::Usage, Client::WalkTree).
struct WalkOptions {
  int jobs = 1;             // listing requests in flight
  bool keep_going = false;  // a failed directory is reported and skipped
  // Only the start's own entries: subdirectories are told of (their end)
  // but not listed. Always one request at a time.
  bool top_level_only = false;
  WalkCheckpoint* checkpoint = nullptr;  // may be null
  const WalkFrontier* resume = nullptr;  // go on from there when given
  // Client::Walk and Client::Usage: the subdirectories listed (null: all).
  // WalkTree takes its filter from the visitor instead.
  const DirFilter* dirs = nullptr;
};

}  // namespace vrixsdk

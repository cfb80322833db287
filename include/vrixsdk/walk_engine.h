// The one walk over a bucket's directory listing, depth first in listing
// order. A PageFeed supplies each directory's pages (fetched now, or ahead,
// many at once) and a WalkVisitor owns everything printed and counted, so
// every tool that walks shares the order, the paging, the failure rules and
// the guards against hostile listings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "listing_source.h"

namespace vrixsdk {

// How a subdirectory's path is formed from its parent's.
enum class PathJoin {
  kTrailingSlash,  // parent + name + "/": "/", "/a/", "/a/b/"
  kLeadingSlash,   // parent + "/" + name: "/", "//a", "//a/b"
};
void AppendChild(PathJoin join, std::string* path, std::string_view name);

class PageFeed {
 public:
  virtual ~PageFeed() = default;
  // The page of the directory being walked, `path`, after `marker`: fetched
  // now or waited for. It stays valid until Advance or Leave is called for
  // its directory.
  virtual const ListingPage& CurrentPage(const std::string& path, const std::string& marker) = 0;
  // The walk enters the subdirectory at `index` of the current page's entries.
  virtual void Enter(std::size_t index) = 0;
  // The walk leaves the directory it is in; `walked` tells whether every
  // page below it was fetched.
  virtual void Leave(bool walked) = 0;
  // The walk moves on to the next page of the directory it is in.
  virtual void Advance() = 0;
  // The walk starts again inside `depth` directories (the start and those
  // below it) from a saved frontier; a directory below the last comes back
  // to its page with Advance. False when this feed cannot.
  virtual bool Resume(std::size_t depth) { return depth == 1; }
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
  virtual void OnFile(const std::string& dir, const ListingEntry& file) = 0;
  // A directory below the start ended: every page below it was fetched, or not.
  virtual void OnDirEnd(const std::string& dir, bool walked) = 0;
};

enum class WalkResult {
  kComplete,  // every page below the start was fetched
  kFailed,    // a page failed or was refused; the walk stopped there
  kPartial,   // keep-going: some directories failed and were skipped
  kInterrupted,  // the checkpoint hook ended the walk after a snapshot, or the
                 // requests were cancelled (saved first when there is a hook)
};

// Walks `start` and everything below it. Without keep-going the first failed
// or refused page ends the walk, every enclosing directory ending unwalked;
// with it the directory is skipped and the walk goes on. Needs no recursion,
// so a tree of any depth fits the stack.
WalkResult Walk(PageFeed& feed, WalkVisitor& visitor, const std::string& start, bool keep_going);

// The same walk with a checkpoint hook (may be null) and, when `resume` is
// given, going on from that frontier instead of starting at `start`: pages
// the frontier stands on are fetched again and their visited entries
// skipped, without OnPage. kFailed at once when the feed cannot resume.
WalkResult Walk(PageFeed& feed, WalkVisitor& visitor, const std::string& start, bool keep_going,
                WalkCheckpoint* checkpoint, const WalkFrontier* resume);

}  // namespace vrixsdk

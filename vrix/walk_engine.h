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

#include "vrix/listing_source.h"
#include "vrixsdk/walk.h"

namespace vrixsdk {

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

/*
 * Implements the sequential feed, which fetches each page only when the walk asks for it, into a
 * stack with one page per directory being walked, and the top-level feed, which wraps it and
 * answers every subdirectory with a complete, empty page. RunWalk chooses between these and the
 * parallel feed, then runs the walk.
 */
#include "vrix/page_feeds.h"

#include <deque>

namespace vrixsdk {

// ---- sequential --------------------------------------------------------------

struct SequentialFeed::State {
  ListingClient& client;
  FetchContext context;
  std::deque<ListingPage> pages;  // one per directory being walked; never moved
};

// The stack starts with one slot, for the start directory.
SequentialFeed::SequentialFeed(ListingClient& client, const WalkSettings& settings)
    : state_(new State{client, FetchContext(settings), std::deque<ListingPage>(1)}) {}

SequentialFeed::~SequentialFeed() = default;

const ListingPage& SequentialFeed::CurrentPage(const std::string& path, const std::string& marker) {
  FetchPage(state_->client, state_->context, path, marker, &state_->pages.back());
  return state_->pages.back();
}

void SequentialFeed::Enter(std::size_t) { state_->pages.emplace_back(); }
void SequentialFeed::Leave(bool) { state_->pages.pop_back(); }
void SequentialFeed::Advance() {}
// Trims the stack to the resumed walk's depth; this feed can always resume.
bool SequentialFeed::Resume(std::size_t depth) {
  state_->pages.resize(depth);
  return true;
}

// ---- the start directory only ----------------------------------------------------

TopLevelFeed::TopLevelFeed(ListingClient& client, const WalkSettings& settings)
    : inner_(client, settings) {
  empty_.status = ListingPage::kComplete;
}

const ListingPage& TopLevelFeed::CurrentPage(const std::string& path, const std::string& marker) {
  // Any depth below the start directory reads as empty_, so the walk never lists a subdirectory.
  return depth_ > 0 ? empty_ : inner_.CurrentPage(path, marker);
}

void TopLevelFeed::Enter(std::size_t index) {
  if (depth_++ == 0) inner_.Enter(index);
}

void TopLevelFeed::Leave(bool walked) {
  // Only the start directory's own Leave, or leaving its subdirectory (depth 1 to 0), reaches
  // inner_, matching the single Enter it was given.
  if (depth_ == 0 || --depth_ == 0) inner_.Leave(walked);
}

void TopLevelFeed::Advance() {
  if (depth_ == 0) inner_.Advance();
}

WalkResult RunWalk(const WalkSettings& settings, ListingClient& client,
                   const ListingClientFactory& make_client, WalkVisitor& visitor,
                   const std::string& start, WalkCheckpoint* checkpoint,
                   const WalkFrontier* resume) {
  if (settings.jobs <= 1 || !make_client) {
    SequentialFeed feed(client, settings);
    return Walk(feed, visitor, start, settings.keep_going, checkpoint, resume);
  }
  // The parallel feed fetches only directories the visitor's filter enters, as the walk asks the
  // same filter before entering.
  WalkSettings filtered = settings;
  filtered.dirs = visitor.Dirs();
  ParallelFeed feed(make_client, filtered, start, visitor.Join(), resume);
  return Walk(feed, visitor, start, settings.keep_going, checkpoint, resume);
}

}  // namespace vrixsdk

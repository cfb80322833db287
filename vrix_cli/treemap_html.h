// du --html: one self-contained HTML page with a zoomable treemap of the
// walked subtree, its largest folders and files, and the run's totals.
// Scripts and styles are inline and the page forbids itself every request
// (its content security policy), so opening it reaches no network. Every
// rectangle is an element named by its text and title, so a browser, a
// screen reader and a test read the same thing. Its size follows the folded
// tree (size_tree.h), not the bucket.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "size_tree.h"
#include "walk_state.h"

namespace vrixcli {

struct TreemapRun {
  std::string bucket;
  std::string start;  // the walk's start, ending in "/"
  WalkTotals totals;
  bool partial = false;
  std::vector<std::string> failed_dirs;
  std::string started;  // when the run started, e.g. "2026-12-18 00:31:02 UTC"
  double seconds = 0;   // how long it took
};

// The whole page.
std::string TreemapHtml(const SizeNode& root, const SizeTreeBuilder& tree, const TreemapRun& run);

// The failed folders the page names one by one; the rest are counted.
constexpr std::size_t kTreemapFailedListed = 100;

}  // namespace vrixcli

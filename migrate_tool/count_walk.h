// The count walk's order and output, shared by the sequential and the
// parallel walk: both print exactly what this prints, since it is the same
// code. A PageFeed supplies the listing pages in the order the walk asks for
// them; the walk decides what is printed and counted.
#pragma once

#include <cstddef>
#include <string>

#include "listing_page.h"

class PageFeed {
 public:
  virtual ~PageFeed() = default;
  // The page of the directory being walked, `path`, after `marker`: fetched
  // now or waited for. `out` receives what its fetch prints. The page stays
  // valid until Advance or Leave is called for its directory.
  virtual const ListingPage& CurrentPage(const std::string& path, const std::string& marker,
                                         std::string* out) = 0;
  // The walk enters directory entry `index` of the current page.
  virtual void Enter(std::size_t index) = 0;
  // The walk leaves the directory it is in; `walked` tells whether every
  // page below it was fetched.
  virtual void Leave(bool walked) = 0;
  // The walk moves on to the next page of the directory it is in.
  virtual void Advance() = 0;
};

// Counts the files below src_path into g_real_total, depth first, printing a
// line per subdirectory walked. False at the first page that failed three
// times, anywhere below, or at a listing that does not advance.
bool CountFiles(PageFeed& feed, const std::string& src_path);

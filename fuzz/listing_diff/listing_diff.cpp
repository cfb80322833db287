// Differential target: every listing reply text the fast reading accepts must
// read exactly as JsonCpp reads it (verdict, code, msg, entries), and the
// reader the client uses must give JsonCpp's reading whichever path serves it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vrix/listing_reply.h"

using namespace vrixsdk;  // NOLINT(google-build-using-namespace)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FastListingParser fast;
  static ListingReplyReader reader;
  const std::string text(reinterpret_cast<const char*>(data), size);
  ListingReading reference;
  ReadListingReplyJsonCpp(text, &reference);
  ListingReading quick;
  if (fast.Read(text, &quick) && !(quick == reference)) std::abort();
  if (reader.Read(text) != reference.verdict || !(reader.reading() == reference)) std::abort();
  return 0;
}

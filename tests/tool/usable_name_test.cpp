// Which service-given names may stand in a path.
#include <gtest/gtest.h>

#include <string>

#include "vrix/listing_source.h"

using namespace vrixsdk;  // NOLINT(google-build-using-namespace)

namespace {

// Names that contain a NUL are built with an explicit length, because a string literal would end
// at the first NUL.
TEST(UsableNameTest, RefusesEmptyDotNamesSlashAndNul) {
  struct Row {
    std::string name;
    bool usable;
  } rows[] = {
      {"", false},
      {".", false},
      {"..", false},
      {"...", true},
      {".a", true},
      {"a.", true},
      {"a..", true},
      {"x", true},
      {"file-0001", true},
      {"a/b", false},
      {"/", false},
      {"trailing/", false},
      {std::string("a\0b", 3), false},
      {std::string(1, '\0'), false},
      {std::string(".\0", 2), false},
      {std::string(4096, 'n'), true},
      {std::string(4095, 'n') + "/", false},
      {"sp ace", true},
      {"\xE4\xB8\xAD", true},
  };
  for (const Row& r : rows) {
    // Only the first 16 bytes are printed, so a failing 4096-byte row does not flood the output.
    // The byte count tells such rows apart.
    SCOPED_TRACE("name of " + std::to_string(r.name.size()) + " bytes: " + r.name.substr(0, 16));
    EXPECT_EQ(UsableName(r.name), r.usable);
  }
}

}  // namespace

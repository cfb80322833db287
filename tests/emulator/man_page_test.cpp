// The emulator's manual keeps up with its --help: every option the program
// takes is documented there too.
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "emu_cli.h"

namespace {

// The manual's text with roff's escaped minus signs as plain ones.
std::string ManualText() {
  std::ifstream in(VRIX_EMULATOR_MANUAL);
  std::stringstream text;
  text << in.rdbuf();
  return std::regex_replace(text.str(), std::regex(R"(\\-)"), "-");
}

TEST(EmulatorManualTest, DocumentsEveryOptionOfTheHelp) {
  const std::string manual = ManualText();
  ASSERT_FALSE(manual.empty()) << VRIX_EMULATOR_MANUAL;
  const std::string help = vrixemu::UsageText("vrix_emulator");
  const std::regex option(R"(--[a-z][a-z-]*)");
  std::set<std::string> options;
  for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator();
       ++it) {
    options.insert(it->str());
  }
  EXPECT_GT(options.size(), 10u);  // the help was read
  for (const std::string& name : options) {
    EXPECT_NE(manual.find(name), std::string::npos) << name << " is not in the manual";
  }
  for (const char* kind : {"nonjson", "stall", "dropafter", "retry_after"}) {
    EXPECT_NE(manual.find(kind), std::string::npos) << kind << " is not in the manual";
  }
}

}  // namespace

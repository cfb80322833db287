// Input: the bytes of a file of patterns or paths. Every line read back is
// within the bounds, holds no line feed or NUL byte, is no comment, and
// comes with a line number that grows; each is a usable pattern and a path
// that is taken or refused with a reason, and the list then takes it.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "path_filter.h"
#include "rule_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<vrixcli::RuleLine> lines;
  std::string error;
  if (!vrixcli::ParseRuleLines(bytes, &lines, &error)) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  std::size_t last = 0;
  vrixcli::PathFilter filter;
  vrixcli::FileList list;
  for (const vrixcli::RuleLine& line : lines) {
    FUZZ_CHECK(line.number > last);
    last = line.number;
    FUZZ_CHECK(!line.text.empty() && line.text.size() <= vrixcli::kMaxRuleLineBytes);
    FUZZ_CHECK(line.text.find_first_of(std::string("\n\0", 2)) == std::string::npos);
    FUZZ_CHECK(line.text[0] != '#' && line.text[0] != ';');
    if (line.text.size() <= 64) filter.Exclude(line.text);  // matching costs its length
    std::string why;
    if (list.Add(line.text, &why)) {
      std::size_t lead = 0;
      while (lead < line.text.size() && line.text[lead] == '/') ++lead;
      FUZZ_CHECK(list.Takes(line.text.substr(lead)));
    } else {
      FUZZ_CHECK(!why.empty());
    }
  }
  filter.Takes("a/b");
  return 0;
}

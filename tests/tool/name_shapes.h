// The shapes of names real directories hold, for walks of one flat
// directory: numbered at two widths of padding, hashes, a long common prefix
// with a date and a counter, and random bytes 0x01..0xff without "/".
#pragma once

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace vrixtest {

struct NameShape {
  const char* name;
  // `count` distinct names of the shape, sorted by their bytes.
  std::vector<std::string> (*make)(std::size_t count, std::mt19937& rng);
};

inline std::vector<std::string> PaddedNumbers(std::size_t count, std::size_t width) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string digits = std::to_string(i);
    names.push_back("f" + std::string(width - std::min(digits.size(), width), '0') + digits);
  }
  return names;
}

inline std::vector<std::string> SortedNames(const std::set<std::string>& names) {
  return {names.begin(), names.end()};
}

inline const NameShape kNameShapes[] = {
    {"numbered f00000", [](std::size_t count, std::mt19937&) { return PaddedNumbers(count, 5); }},
    {"numbered f0000000", [](std::size_t count, std::mt19937&) { return PaddedNumbers(count, 7); }},
    {"40 hex digits",
     [](std::size_t count, std::mt19937& rng) {
       std::set<std::string> names;
       while (names.size() < count) {
         std::string n;
         for (int i = 0; i < 40; ++i) n.push_back("0123456789abcdef"[rng() % 16]);
         names.insert(n);
       }
       return SortedNames(names);
     }},
    {"prefix, date, counter",
     [](std::size_t count, std::mt19937& rng) {
       // 30 bytes in common, then about 97 names a day.
       std::set<std::string> names;
       int day = 0, counter = 0;
       while (names.size() < count) {
         if (rng() % 97 == 0) ++day, counter = 0;
         char tail[48];
         std::snprintf(tail, sizeof tail, "%04d-%02d-%02d_%06d.log", 2019 + day / 336, 1 + day / 28 % 12,
                       1 + day % 28, counter++);
         names.insert("backup.eu-west-1.host0042.app." + std::string(tail));
       }
       return SortedNames(names);
     }},
    {"random bytes",
     [](std::size_t count, std::mt19937& rng) {
       std::set<std::string> names;
       while (names.size() < count) {
         std::string n;
         const std::size_t len = 6 + rng() % 20;
         while (n.size() < len) {
           const char c = static_cast<char>(1 + rng() % 255);
           if (c != '/') n.push_back(c);
         }
         names.insert(n);
       }
       return SortedNames(names);
     }},
};

}  // namespace vrixtest

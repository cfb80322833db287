// The tree march's fuzz property (fuzz/tree_march) run over its seed
// corpus and a few thousand random inputs in every build: no delete
// removes a file the source holds, and a run with a failure deletes
// nothing. A broken property aborts with the check that failed.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(TreeMarchProperty, SeedsAndRandomPlans) {
  std::size_t seeds = 0;
  for (const auto& e : std::filesystem::directory_iterator(TREE_MARCH_CORPUS)) {
    std::ifstream in(e.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ++seeds;
  }
  EXPECT_GT(seeds, 0u);
  std::mt19937 rng(27);
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::uint8_t> input(1 + rng() % 40);
    for (auto& b : input) b = static_cast<std::uint8_t>(rng());
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
}

}  // namespace

// Replays the fuzzers' seed corpus through the fuzz targets in the normal and
// sanitizer builds, so a finding stays fixed.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "tests/support/test_support.h"

namespace slscan {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

TEST(FuzzCorpus, EveryInputRunsCleanly) {
  const std::filesystem::path corpus = SLSCAN_FUZZ_CORPUS;
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    const std::string bytes = readFile(entry.path());
    EXPECT_EQ(
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
        0)
        << entry.path();
    ++replayed;
  }
  EXPECT_GT(replayed, 0) << "empty corpus in " << corpus;
}

}  // namespace slscan

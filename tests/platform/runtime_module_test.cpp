#include "platform/runtime_module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/image_file.h"

namespace slscan {

using ::testing::HasSubstr;

// The test runs from build/tests/platform/; the modules lie in build/.
TEST(ModuleEntry, FindsTheModuleAboveTheProgramAndNamesWhatFails) {
  std::string problem;
  EXPECT_NE(moduleEntry(kImageCodecsModule, kImageCodecsEntry, problem), nullptr) << problem;
  // Opened once: the second look-up finds the same function.
  EXPECT_EQ(moduleEntry(kImageCodecsModule, kImageCodecsEntry, problem),
            moduleEntry(kImageCodecsModule, kImageCodecsEntry, problem));

  EXPECT_EQ(moduleEntry(kImageCodecsModule, "noSuchEntry", problem), nullptr);
  EXPECT_THAT(problem, HasSubstr("/slscan-imgcodecs.so has no noSuchEntry"));

  EXPECT_EQ(moduleEntry("no-such-module.so", "entry", problem), nullptr);
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
  const std::filesystem::path folder = program.parent_path();
  EXPECT_EQ(problem, "the module no-such-module.so is in none of " + folder.string() + ", " +
                         folder.parent_path().string() + ", " +
                         folder.parent_path().parent_path().string());
}

}  // namespace slscan

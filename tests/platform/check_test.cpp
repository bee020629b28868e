#include "platform/check.h"

#include <gtest/gtest.h>

namespace slscan {
namespace {

int calls = 0;
bool counted(bool value) {
  ++calls;
  return value;
}

TEST(Check, AFalseConditionNamesFileLineAndConditionAndAborts) {
  // Built with NDEBUG like every test build: the check must still run.
  EXPECT_DEATH(SLSCAN_CHECK(1 + 1 == 3), "check_test\\.cpp:[0-9]+: check failed: 1 \\+ 1 == 3");
}

TEST(Check, ATrueConditionGoesOnAndIsEvaluatedOnce) {
  calls = 0;
  SLSCAN_CHECK(counted(true));
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace slscan

/*
 * Checks key input and console clearing without a terminal, by lending std::cin and std::cout a
 * string buffer for the duration of a test.
 */
#include "platform/console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>
#include <sstream>

namespace slscan {

// Under ctest standard input and output are not terminals: the scripted paths.
TEST(Console, WaitForKeyReadsOneCharacterAndReturnsAtEndOfInput) {
  std::istringstream input("xy");
  std::streambuf* saved = std::cin.rdbuf(input.rdbuf());
  EXPECT_EQ(waitForKey(), 'x');
  EXPECT_EQ(waitForKey(), 'y');
  EXPECT_EQ(waitForKey(), -1);
  // The lent buffer dies with the test, so std::cin must get its own back first.
  std::cin.rdbuf(saved);
}

TEST(Console, ClearConsoleInALogIsALineEnd) {
  if (isatty(STDOUT_FILENO)) GTEST_SKIP() << "standard output is a terminal";
  std::ostringstream output;
  std::streambuf* saved = std::cout.rdbuf(output.rdbuf());
  clearConsole();
  std::cout.rdbuf(saved);
  EXPECT_EQ(output.str(), "\n");
}

}  // namespace slscan

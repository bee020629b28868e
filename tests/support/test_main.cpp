// The main of every test program: gtest_main's, with OpenCV's threads under
// SLSCAN_THREADS as in the programs (tests run side by side, see
// tests/CMakeLists.txt).

#include <gtest/gtest.h>

#include "platform/worker_threads.h"

int main(int argc, char** argv) {
  slscan::boundLibraryThreads();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

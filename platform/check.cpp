/*
 * Prints the failed condition and flushes it, since abort need not flush streams.
 */
#include "platform/check.h"

#include <cstdio>
#include <cstdlib>

namespace slscan {

void checkFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace slscan

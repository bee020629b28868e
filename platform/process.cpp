/*
 * Flushes both output streams before exiting, and caps malloc at four arenas where the C library
 * offers that setting.
 */
#include "platform/process.h"

#include <malloc.h>

#include <cstdlib>
#include <iostream>

namespace slscan {

void exitProcess(int status) {
  std::cout << std::flush;
  std::cerr << std::flush;
  std::exit(status);
}

void limitMemoryArenas() {
#ifdef M_ARENA_MAX
  mallopt(M_ARENA_MAX, 4);
#endif
}

}  // namespace slscan

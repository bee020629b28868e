#include "platform/process.h"

#include <cstdlib>
#include <iostream>

void exitProcess(int status) {
  std::cout << std::flush;
  std::cerr << std::flush;
  std::exit(status);
}

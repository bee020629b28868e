/*
 * Flushes the message before waiting for a key, then exits with -1.
 */
#include "reconstruction/input_failure.h"

#include <iostream>

#include "platform/console.h"
#include "platform/process.h"

void stopOnInputFailure(const std::string& message) {
  std::cout << message << std::flush;
  waitForKey();
  exitProcess(-1);
}

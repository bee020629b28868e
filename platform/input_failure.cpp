/*
 * Ends a run on bad input: prints the message, waits for a key unless that was switched off, then
 * exits with -1.
 */
#include "platform/input_failure.h"

#include <iostream>

#include "platform/console.h"
#include "platform/process.h"

namespace slscan {

namespace {

bool keyWait = true;

}  // namespace

void setKeyWaitOnInputFailure(bool wait) { keyWait = wait; }

void stopOnInputFailure(const std::string& message) {
  std::cout << message << std::flush;
  if (keyWait) waitForKey();
  exitProcess(-1);
}

}  // namespace slscan

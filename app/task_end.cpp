/*
 * Turns a task's result into an exit status, pausing only for an input failure.
 */
#include "app/task_end.h"

#include <iostream>

#include "platform/console.h"

namespace slscan {

int endTask(const TaskResult& result, const char* prompt, bool waitForKeyPress) {
  if (!result.failure) return result.status;
  std::cout << result.failure->message << prompt;
  if (!result.failure->afterPrompt.empty()) std::cout << "\n" << result.failure->afterPrompt;
  // The prompt ends without a newline, so flush it before waiting.
  std::cout << std::flush;
  if (waitForKeyPress) waitForKey();
  return result.failure->status;
}

}  // namespace slscan

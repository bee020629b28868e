#pragma once

// Input that stops a task before it writes anything (a missing photo, an
// unusable calibration, a missing scan/cal.png), as a value: tasks return it
// and only the shell prints it, waits for a key and ends the process.

#include <optional>
#include <string>
#include <utility>

namespace slscan {

struct InputFailure {
  // What went wrong and what to do, ending with its full stop; printed as it
  // is, right before the shell's key prompt.
  std::string message;
  std::string file;  // the file (or folder) the failure is about
  int status = -1;   // the process's exit status; -1 reaches the shell as 255
  // A line printed after the prompt, when there is more to say (why photos are missing).
  std::string afterPrompt = {};
};

// How a task ended: the exit status of a task that ran, or the input failure
// that stopped it (then status is the failure's). Both constructors convert:
// a task returns its status or its failure as it is.
struct TaskResult {
  TaskResult(int status) : status(status) {}
  TaskResult(InputFailure stop) : status(stop.status), failure(std::move(stop)) {}

  int status = 0;
  std::optional<InputFailure> failure;
};

}  // namespace slscan

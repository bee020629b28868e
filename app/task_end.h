#pragma once

// The shell's end of a task: the one place that prints the key prompt of a
// failure and waits for the key.

#include "platform/input_failure.h"

namespace slscan {

// The prompts after an input failure, as the two tasks have always printed
// them after their message.
inline const char* const kScanKeyPrompt = " Press Any Key to Exit.";        // task 1
inline const char* const kReconstructKeyPrompt = " Press Any Key to Exit";  // task 2

// The process's exit status for a task's result. An input failure is printed
// with prompt after it; then, when waitForKeyPress, one key is awaited (at
// the end of standard input at once).
int endTask(const TaskResult& result, const char* prompt, bool waitForKeyPress);

}  // namespace slscan

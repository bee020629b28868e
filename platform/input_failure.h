#pragma once

#include <string>

namespace slscan {

// Ends task 2 on input the run cannot use (a missing or odd photo, unusable
// calibration): prints message, waits for a key press and ends the process
// with status -1. Nothing has been written by then.
[[noreturn]] void stopOnInputFailure(const std::string& message);

// Whether stopOnInputFailure waits for a key; true unless a script runs the
// task (slscan reconstruct).
void setKeyWaitOnInputFailure(bool wait);

}  // namespace slscan

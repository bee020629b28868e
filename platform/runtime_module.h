#pragma once

// Shared modules the programs open only when a task first needs them, so that
// the libraries behind them (windows, camera, image formats) cost nothing at
// start-up. A module is built and installed beside the programs.

#include <string>

namespace slscan {

// The address of the function `entry` in the module file `fileName`, opened
// on first use and kept open; nullptr, with the reason in problem, when the
// module cannot be found or loaded or lacks the function. The module is looked
// for in the folder of the running program, then in the two folders above it
// (the tests run from subfolders of the build).
void* moduleEntry(const std::string& fileName, const char* entry, std::string& problem);

}  // namespace slscan

#pragma once

// The program's command line:
//   slscan                          the task menu
//   slscan --precise                the task menu; task 2 uses the precise method
//   slscan reconstruct [--precise] [FOLDER]
//                                   task 2 in FOLDER (default: the working folder)
//                                   without the menu and without key waits
//   slscan --help                   the usage
// Returns the process exit status: the task's, 2 for a usage error. program
// names the program in the usage and in usage errors; slscan-virtual has the
// same command line.

#include <string>

namespace slscan {

int runCommandLine(int argc, const char* const* argv, const std::string& program = "slscan");

// The usage text printed by --help and after a usage error.
std::string usageText(const std::string& program);

}  // namespace slscan

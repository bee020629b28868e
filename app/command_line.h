#pragma once

// The program's command line:
//   slscan                          the task menu
//   slscan --precise                the task menu; task 2 uses the precise method
//   slscan reconstruct [--precise] [FOLDER]
//                                   task 2 in FOLDER (default: the working folder)
//                                   without the menu and without key waits
//   slscan --help                   the usage
// Returns the process exit status: the task's, 2 for a usage error.

int runCommandLine(int argc, const char* const* argv);

// The usage text printed by --help and after a usage error.
extern const char* const kUsage;

#pragma once

// The last resort of every program's main. Readers and tasks report the
// failures they know as values; an exception that still escapes (OpenCV's
// cv::Exception from a library call nobody expected to fail, memory running
// out) must not end the program with an abort and a core dump.

#include <functional>

namespace slscan {

// Runs a program's whole run and gives its exit status; an exception that
// escapes it ends the run with one line on standard error naming the program
// and the exception, and status 1.
int runGuarded(const char* program, const std::function<int()>& run);

}  // namespace slscan

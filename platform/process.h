#pragma once

namespace slscan {

// Ends the process with the given status after flushing standard output and
// standard error. A status of -1 reaches the shell as 255.
[[noreturn]] void exitProcess(int status);

// Keeps the C library from giving every worker thread a heap of its own: with
// a few shared heaps, memory freed by one step is reused by the next, which
// keeps the peak of a reconstruction down (and makes it faster).
void limitMemoryArenas();

}  // namespace slscan

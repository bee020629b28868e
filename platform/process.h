#pragma once

// Ends the process with the given status after flushing standard output and
// standard error. A status of -1 reaches the shell as 255.
[[noreturn]] void exitProcess(int status);

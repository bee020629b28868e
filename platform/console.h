#pragma once

// The operator's console: clearing it and waiting for one key press.

namespace slscan {

// Empties the console before a task or a progress redraw. On a terminal this
// clears the screen and scrollback with ANSI escapes; when standard output is a
// file or a pipe it writes a line end instead, so a log keeps every redraw on a
// line of its own.
void clearConsole();

// Waits for one key press without echo and returns its code, or -1 at the end
// of the input. On a terminal the key is read in raw mode; otherwise one
// character is read, so scripted runs never hang.
int waitForKey();

}  // namespace slscan

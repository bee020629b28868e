#pragma once

// The shell: banner, settings, the numbered task menu and its dispatch.

void printBanner();

// Runs the whole program: banner, start-up load of the settings, menu, one
// task. Returns the process exit status.
int runTaskMenu();

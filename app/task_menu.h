#pragma once

// The shell: banner, settings, the numbered task menu and its dispatch.

#include "reconstruction/reconstruct_task.h"

namespace slscan {

void printBanner();

// Runs the whole program: banner, start-up load of the settings, menu, one
// task, task 2 by method. Returns the process exit status.
int runTaskMenu(ReconstructionMethod method = ReconstructionMethod::standard);

}  // namespace slscan

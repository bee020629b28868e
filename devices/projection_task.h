#pragma once

namespace slscan {

// Task 3: shows the patterns full screen on the projector; Enter steps to the
// next, Escape ends. Returns the task's exit status.
int projectGrayCodes();

}  // namespace slscan

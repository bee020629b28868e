#pragma once

#include "config/settings.h"

namespace slscan {

// Task 3: shows the patterns full screen on the projector; Enter steps to the
// next, Escape ends. Returns the task's exit status.
int projectGrayCodes(const Settings& settings);

}  // namespace slscan

#pragma once

// The one Settings instance of a run, held by the shell: loaded at start-up
// (and reset by task 5), handed down to the task that runs.

#include "config/settings.h"

namespace slscan {

Settings& runSettings();

}  // namespace slscan

#pragma once

#include "config/settings.h"

namespace slscan {

// Task 4: generates the patterns for the configured projector size and writes
// them to ./gray/. Returns the task's exit status: 0 when every file was
// written, 1 otherwise (with the files and reasons on the console).
int generateAndSaveGrayCodes(const Settings& settings);

}  // namespace slscan

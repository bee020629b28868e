#pragma once

// The settings the tests hand to the tasks and models, as the shell hands its
// own; a test sets the fields it needs (resetSettings(testSettings) first).

#include "config/settings.h"

namespace slscan {

inline Settings testSettings;

}  // namespace slscan

#include "devices/projection_task.h"

int projectGrayCodes() { return 0; }

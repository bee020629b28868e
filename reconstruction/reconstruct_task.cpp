#include "reconstruction/reconstruct_task.h"

int reconstruct() { return 0; }

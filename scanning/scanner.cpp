#include "scanning/scanner.h"

int Scanner::run() { return 0; }

#include "app/task_menu.h"

int main() { return runTaskMenu(); }

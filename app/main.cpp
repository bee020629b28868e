/*
 * Runs the command line under runGuarded() and returns its exit status.
 */
#include "app/command_line.h"
#include "platform/last_resort.h"

int main(int argc, char** argv) {
  return slscan::runGuarded("slscan", [&] { return slscan::runCommandLine(argc, argv); });
}

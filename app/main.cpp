#include "app/command_line.h"
#include "platform/last_resort.h"
#include "platform/worker_threads.h"

int main(int argc, char** argv) {
  slscan::boundLibraryThreads();
  return slscan::runGuarded("slscan", [&] { return slscan::runCommandLine(argc, argv); });
}

// slscan-model: aligns the scans of an object from several sides and makes a
// watertight, coloured mesh.

#include <iostream>
#include <string>
#include <vector>

#include "app/model_command_line.h"
#include "model/model_task.h"
#include "model/multi_view_model.h"
#include "platform/last_resort.h"

namespace {

int run(int argc, char** argv) {
  const slscan::ModelCommandLine line =
      slscan::parseModelCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  switch (line.command) {
    case slscan::ModelCommandLine::Command::kHelp:
      std::cout << slscan::modelUsage();
      return slscan::kModelMade;
    case slscan::ModelCommandLine::Command::kMake:
      return slscan::makeModel(line.options, std::cout);
    case slscan::ModelCommandLine::Command::kUsageError:
      break;
  }
  std::cerr << "slscan-model: " << line.problem << "\n\n" << slscan::modelUsage();
  return slscan::kModelUsageError;
}

}  // namespace

int main(int argc, char** argv) {
  // OpenMP threads that wait for work spin on a core for a while before they
  // sleep. Open3D's Poisson solver runs thousands of short parallel loops, and
  // on a machine busy with other programs the spinning threads take the cores
  // from the working ones: the mesh takes ten times longer.
  slscan::restartWithSleepingThreads(argv);
  return slscan::runGuarded("slscan-model", [&] { return run(argc, argv); });
}

// slscan-model: aligns the scans of an object from several sides and makes a
// watertight, coloured mesh.

#include <iostream>
#include <string>
#include <vector>

#include "app/model_command_line.h"
#include "model/model_task.h"

int main(int argc, char** argv) {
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

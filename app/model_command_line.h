#pragma once

// The command line of slscan-model. Parsing only; the model is made by
// makeModel (model/model_task.h).

#include <string>
#include <vector>

#include "model/model_options.h"

namespace slscan {

struct ModelCommandLine {
  enum class Command { kHelp, kMake, kUsageError };
  Command command = Command::kUsageError;
  std::string problem;  // what is wrong, for a usage error
  ModelOptions options;
};

// The usage, as --help prints it.
std::string modelUsage();

// Parses the arguments after the program's name; the options are checked
// with ModelOptions::check().
ModelCommandLine parseModelCommandLine(const std::vector<std::string>& args);

}  // namespace slscan

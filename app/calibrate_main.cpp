// slscan-calibrate: makes the calibration files of reconstruction/input/.

#include <iostream>
#include <string>
#include <vector>

#include "app/calibrate_command_line.h"
#include "calibration/calibration_outputs.h"
#include "platform/last_resort.h"

using namespace slscan;

namespace {

int run(int argc, char** argv) {
  const CalibrateCommandLine line =
      parseCalibrateCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  switch (line.command) {
    case CalibrateCommandLine::Command::kHelp:
      std::cout << calibrateUsage();
      return kCalibrationMade;
    case CalibrateCommandLine::Command::kScans:
      return calibrateFromScans(line.scans);
    case CalibrateCommandLine::Command::kPhotos:
      return calibrateFromPhotos(line.photos);
    case CalibrateCommandLine::Command::kTarget:
      return makeTargetImage(line.target);
    case CalibrateCommandLine::Command::kUsageError:
      break;
  }
  std::cerr << "slscan-calibrate: " << line.problem << "\n\n" << calibrateUsage();
  return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
  return slscan::runGuarded("slscan-calibrate", [&] { return run(argc, argv); });
}

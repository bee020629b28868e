#pragma once

// The command line of slscan-calibrate: one command per calibration method,
// each with its options. Parsing only; the commands run elsewhere.

#include <string>
#include <vector>

#include "calibration/photo_calibration_task.h"
#include "calibration/scan_calibration_task.h"
#include "calibration/target_image_task.h"

namespace slscan {

struct CalibrateCommandLine {
  enum class Command { kHelp, kScans, kPhotos, kTarget, kUsageError };
  Command command = Command::kUsageError;
  std::string problem;  // what is wrong, for a usage error
  ScanCalibrationOptions scans;
  PhotoCalibrationOptions photos;
  TargetImageOptions target;
};

// The usage of every command, as --help prints it.
std::string calibrateUsage();

// Parses the arguments after the program's name.
CalibrateCommandLine parseCalibrateCommandLine(const std::vector<std::string>& args);

}  // namespace slscan

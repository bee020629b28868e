#pragma once

// slscan-calibrate scans: calibration from Gray code scans of a printed
// chessboard, one scan per board pose, run in the working folder.

#include <string>
#include <vector>

#include "calibration/method_options.h"

namespace slscan {

struct ScanCalibrationOptions : slscan::CalibrationMethodOptions {
  std::vector<std::string> poseDirs;
  int windowPx = 0;  // half side of the homography window; 0 = default
};

// Calibrates from the poses, prints the progress and the report, writes the
// files and the pictures. Returns the exit status (0 made, 1 failed).
int calibrateFromScans(const ScanCalibrationOptions& options);

}  // namespace slscan

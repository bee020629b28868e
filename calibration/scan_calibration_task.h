#pragma once

// slscan-calibrate scans: calibration from Gray code scans of a printed
// chessboard, one scan per board pose, run in the working folder.

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace slscan {

inline const char* const kDefaultCalibrationFolder = "reconstruction/input/";

struct ScanCalibrationOptions {
  cv::Size boardSize;   // inner corners per row x rows
  double squareMm = 0;  // side of one square
  std::vector<std::string> poseDirs;
  std::string outFolder = kDefaultCalibrationFolder;
  bool estimateK3 = false;
  int windowPx = 0;        // half side of the homography window; 0 = default
  std::string reportPath;  // empty: calibration_report.txt in outFolder
};

// Calibrates from the poses, prints the progress and the report, writes the
// files and the pictures. Returns the exit status (0 made, 1 failed).
int calibrateFromScans(const ScanCalibrationOptions& options);

}  // namespace slscan

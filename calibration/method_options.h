#pragma once

// What every calibration method is told: the printed board, where the files
// and the report go, and whether k3 is estimated.

#include <opencv2/core.hpp>
#include <string>

namespace slscan {

inline const char* const kDefaultCalibrationFolder = "reconstruction/input/";

struct CalibrationMethodOptions {
  cv::Size boardSize;   // printed board's inner corners per row x rows
  double squareMm = 0;  // side of one printed square
  std::string outFolder = kDefaultCalibrationFolder;
  bool estimateK3 = false;
  std::string reportPath;  // empty: calibration_report.txt in outFolder
};

}  // namespace slscan

#pragma once

// Writing a calibration as the files task 2 reads: the five of
// reconstruction/input/ plus proj_distortion.txt, the projector's own lens.
// Every value is rounded to single precision, the precision the reader keeps,
// and written in the shortest text that reads back to exactly that float.

#include <string>

#include "calibration/stereo_calibration.h"

namespace slscan {

inline const char* const kProjDistortionFileName = "proj_distortion.txt";

// The file names in folder, in the order they are written.
struct CalibrationFilePaths {
  std::string camMatrix, camDistortion, projMatrix, projRotation, projTranslation, projDistortion;
};
CalibrationFilePaths calibrationFilePaths(const std::string& folder);

// A matrix of doubles as the calibration text format: one line per row,
// numbers separated by a blank.
std::string calibrationMatrixText(const cv::Mat& matrix);

// Writes the six files of calibration into folder (created when missing,
// along with its parents), all or none: every file is first written whole
// beside its target, and only when all six are complete are they moved over
// the old ones. Returns an empty text on success, otherwise what failed (a
// path and the reason); the old files are then untouched.
std::string writeCalibrationFiles(const std::string& folder, const StereoCalibration& calibration);

}  // namespace slscan

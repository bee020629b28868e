#pragma once

// slscan-calibrate photos: calibration from the calibration photos task 1
// takes, run in the working folder. scan/camCalib/ holds photos of a flat
// board with a printed chessboard under the projector's white light;
// scan/projCalib/ photos of the board while the projector shows scan/cal.png,
// whose chessboard lands on the board too (beside the printed one, or, for
// photo pairs, anywhere on it). The plane-based method: the printed board
// gives the camera and, per photo, the board's plane; the projected corners'
// camera rays meet that plane in points that calibrate the projector as a
// camera against cal.png's corners.

#include <opencv2/core.hpp>
#include <string>

#include "calibration/scan_calibration_task.h"

namespace slscan {

inline const char* const kCamCalibFolder = "scan/camCalib";
inline const char* const kProjCalibFolder = "scan/projCalib";

struct PhotoCalibrationOptions : slscan::CalibrationMethodOptions {
  // Photo k of scan/camCalib/ and photo k of scan/projCalib/ show the board
  // at one pose; the projected board is found in their difference.
  bool pairs = false;
};

// Calibrates from the photos, prints the progress and the report, writes the
// files and the pictures. Returns the exit status (0 made, 1 failed).
int calibrateFromPhotos(const PhotoCalibrationOptions& options);

}  // namespace slscan

#pragma once

// slscan-calibrate target: writes scan/cal.png, the chessboard the projector
// shows in task 1's projector-calibration photos, for the projector's size in
// zebConfig.xml.

#include <opencv2/core.hpp>

#include "calibration/calibration_target.h"

namespace slscan {

struct TargetImageOptions {
  cv::Size innerCorners;  // empty: the default of the layout
  int squarePx = 0;       // 0: as large as the layout allows
  cv::Point at{-1, -1};   // first pixel of the board's top-left square; negative: centred
  bool pairs = false;     // fill the whole image, for photo pairs
  bool force = false;     // replace an existing scan/cal.png
};

// Writes the image, whole or not at all, and prints where its corners are.
// Returns the exit status (0 written, 1 not written, 2 a board that does not
// fit the projector).
int makeTargetImage(const TargetImageOptions& options);

}  // namespace slscan

#pragma once

// How flat the board comes out when the scans' own decoded points are
// triangulated with a calibration: a check that needs no ground truth. The
// board is flat, so the points of one pose lie on one plane up to the
// decoding's noise; a wrong lens, focal length or pose of the projector
// bends or scatters them. Camera frame = world frame, mm.

#include "calibration/stereo_calibration.h"

namespace slscan {

// Fewest check points for a figure.
inline constexpr int kMinFlatnessPoints = 6;

// The RMS distance, mm, of the view's check points (checkCamPixels against
// checkProjPixels) from their least-squares plane, each triangulated as the
// midpoint of the two rays' closest approach (both lenses undistorted);
// negative when the view has fewer than kMinFlatnessPoints of them.
double boardFlatnessMm(const CalibrationView& view, const StereoCalibration& calibration);

// The median of boardFlatnessMm over the views used by the solve; negative
// when none has a figure.
double medianBoardFlatnessMm(const std::vector<CalibrationView>& views,
                             const StereoCalibration& calibration);

}  // namespace slscan

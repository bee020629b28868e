#pragma once

// The report of one calibration, for the console and calibration_report.txt:
// per view the corners and the reprojection errors, the overall errors, every
// intrinsic with its standard deviation, the baseline and the angle between
// the optical axes, and warnings where the result is weakly determined.

#include <string>
#include <vector>

#include "calibration/stereo_calibration.h"

namespace slscan {

inline const char* const kCalibrationReportFileName = "calibration_report.txt";

// Fewer views than this leave the projector weakly determined.
inline constexpr int kRecommendedViews = 8;
// Board normals of the views should spread at least this far apart, degrees.
inline constexpr double kRecommendedTiltSpreadDeg = 20.0;
// Standard deviations above these mark an intrinsic as weakly determined.
inline constexpr double kMaxFocalStdFraction = 0.01;
inline constexpr double kMaxPrincipalPointStdPx = 10.0;
// A stereo RMS above this means the two devices' views do not fit one pose.
inline constexpr double kMaxStereoRmsPx = 1.0;

// The widest angle between the board normals of two views the camera used,
// degrees.
double tiltSpreadDegrees(const DeviceCalibration& camera);

// The angle between the camera's and the projector's optical axes, degrees.
double opticalAxesAngleDegrees(const cv::Mat& rotation);

// Each warning in one line: what is weak and what to do about it.
std::vector<std::string> calibrationWarnings(const std::vector<CalibrationView>& views,
                                             const StereoCalibration& calibration);

// The whole report. notes are lines placed before the views (for example the
// poses left out before the solve, and why).
std::string formatCalibrationReport(const std::vector<CalibrationView>& views,
                                    const StereoCalibration& calibration,
                                    const std::vector<std::string>& notes);

}  // namespace slscan

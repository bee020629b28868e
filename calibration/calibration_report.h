#pragma once

// The report of one calibration, for the console and calibration_report.txt:
// a one-line verdict, per view the corners, the reprojection errors, the
// board's distance from the camera and how flat it comes out, the board's
// size, why corners were dropped, every intrinsic with its standard
// deviation, the baseline and the angle between the optical axes, and
// warnings where the result is weakly determined or a figure is implausible.

#include <string>
#include <vector>

#include "calibration/stereo_calibration.h"

namespace slscan {

// Fewer views than this leave the projector weakly determined.
inline constexpr int kRecommendedViews = 8;
// Board normals of the views should spread at least this far apart, degrees.
inline constexpr double kRecommendedTiltSpreadDeg = 20.0;
// Standard deviations above these mark an intrinsic as weakly determined.
inline constexpr double kMaxFocalStdFraction = 0.01;
inline constexpr double kMaxPrincipalPointStdPx = 10.0;
// A stereo RMS above this means the two devices' views do not fit one pose:
// the calibration is unusable and is not written.
inline constexpr double kMaxStereoRmsPx = 1.0;
// A stereo RMS of at most this, with no warning, makes a good calibration:
// the corners are found to a few tenths of a pixel.
inline constexpr double kGoodStereoRmsPx = 0.5;
// A board nearer or farther than these from the camera points to a square
// given in the wrong unit (a camera does not focus a board nearer than 15 cm,
// nor resolve its corners beyond 10 m), mm.
inline constexpr double kMinBoardDistanceMm = 150;
inline constexpr double kMaxBoardDistanceMm = 10000;
// A distortion coefficient whose standard deviation exceeds its value is not
// measured when that deviation alone would move the image's corners by more
// than this, pixels. The deviations are each coefficient's own; k1 and k2
// are strongly correlated, so that their joint uncertainty is far smaller:
// 12 poses tilted by 30 degrees (0.1 px noise) still leave k2 at +-2.6 px,
// five real poses +-5 px; a coefficient near 0 that is well measured (the
// rig's p1 0.00004 +- 0.00007) stays far below.
inline constexpr double kMaxCoefficientEffectPx = 3.0;

// Why calibration is unusable (the stereo RMS above kMaxStereoRmsPx), empty
// when it is usable.
std::string unusableCalibrationReason(const StereoCalibration& calibration);
// What to do about an unusable calibration, for the messages.
inline const char* const kUnusableCalibrationAdvice =
    "keep the board still during each scan, check that --board gives its inner corners and "
    "--square the side of one square in mm, tilt the board and take more poses";

// The board's distance from the camera in each view (of its centre, mm;
// negative for a view the camera did not use).
std::vector<double> boardDistancesMm(const std::vector<CalibrationView>& views,
                                     const DeviceCalibration& camera);

// The widest angle between the board normals of two views the camera used,
// degrees.
double tiltSpreadDegrees(const DeviceCalibration& camera);

// The angle between the camera's and the projector's optical axes, degrees.
double opticalAxesAngleDegrees(const cv::Mat& rotation);

// Each warning in one line: what is weak and what to do about it.
std::vector<std::string> calibrationWarnings(const std::vector<CalibrationView>& views,
                                             const StereoCalibration& calibration);

// The one-line verdict: good, usable with its warnings, or unusable, with the
// stereo RMS against what is good and the boards' flatness (negative: none).
std::string calibrationVerdict(const StereoCalibration& calibration, std::size_t warnings,
                               double flatnessMm);

// The whole report. notes are lines placed before the views (for example the
// poses left out before the solve, and why).
std::string formatCalibrationReport(const std::vector<CalibrationView>& views,
                                    const StereoCalibration& calibration,
                                    const std::vector<std::string>& notes);

}  // namespace slscan

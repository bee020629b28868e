#pragma once

// The solve shared by every calibration method: the camera and the projector
// each calibrated as a camera, then their relative pose with the intrinsics
// fixed, views far worse than the others left out and the solve run again.
//
// Pixels are (x, y) = (column, row), pixel centres at whole numbers. Board
// points lie in the board's plane z = 0, in mm; T comes out in mm. World frame
// = camera frame: a point X in camera coordinates has projector coordinates
// R * X + T.

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace slscan {

// One pose of the board, as the method measured it. A view may serve the
// camera alone (projPixels empty) or, in the photos method, the projector with
// points of its own.
struct CalibrationView {
  std::string name;  // pose folder or photo, for the report and the messages
  // The camera's measurements: board points and their camera pixels.
  std::vector<cv::Point3f> camBoardPoints;
  std::vector<cv::Point2f> camPixels;
  // The projector's measurements: board points, their projector pixels and
  // the camera pixels where the camera saw the same points (for R and T).
  std::vector<cv::Point3f> projBoardPoints;
  std::vector<cv::Point2f> projPixels;
  std::vector<cv::Point2f> projCamPixels;
  int cornersFound = 0;    // board corners detected in the camera's photo
  int cornersDropped = 0;  // of these, left without a projector position
  // False for a photo that serves the camera alone, which has no projector
  // corners to keep or drop.
  bool measuresProjector = true;
  // Why each dropped corner was dropped, one line each, in corner order.
  std::vector<std::string> dropReasons;
  // Points on the board the solve does not use, seen by both devices (camera
  // and projector pixels): triangulated with the result they show how flat
  // the board comes out (calibration/board_flatness.h).
  std::vector<cv::Point2f> checkCamPixels;
  std::vector<cv::Point2f> checkProjPixels;
};

struct CalibrationOptions {
  bool estimateK3 = false;  // otherwise k3 is held at 0
  cv::Size camSize;         // camera image size in pixels
  cv::Size projSize;        // projector image size in pixels
  // After R and T: camera, projector and their pose refined together on the
  // views seen by both, started from the separate results. The shared board
  // poses tie each device's principal point to the other's views, which the
  // separate calibrations leave loosest.
  bool refineJointly = false;
};

// One device calibrated as a camera.
struct DeviceCalibration {
  cv::Mat cameraMatrix;  // 3 x 3, double
  cv::Mat distortion;    // k1, k2, p1, p2, k3 (1 x 5, double)
  // Standard deviations of fx, fy, cx, cy, k1, k2, p1, p2, k3 (pixels, and
  // the coefficients' own units), double.
  cv::Mat stdDeviations;
  cv::Size imageSize;  // pixels
  double rms = 0;      // reprojection RMS over every point, pixels
  // Reprojection RMS of each view, pixels; negative for a view the device did
  // not use (none of its points, or left out).
  std::vector<double> viewErrors;
  // Board pose of each view in the device's frame (rotation vector, mm);
  // empty for a view it did not use.
  std::vector<cv::Vec3d> boardRotations;
  std::vector<cv::Vec3d> boardTranslations;
};

struct StereoCalibration {
  DeviceCalibration camera;
  DeviceCalibration projector;
  cv::Mat rotation;     // R, 3 x 3, double
  cv::Mat translation;  // T, 3 x 1, double, mm
  // Over the camera and projector pixels of the stereo views: with the
  // intrinsics fixed, and after the joint refinement (negative without one).
  double stereoRms = 0;
  double jointRms = -1;
  std::vector<int> usedViews;     // indices into the views, in order
  std::vector<int> leftOutViews;  // views whose error was far above the others
  std::string failure;            // why no calibration could be made; empty on success
};

// Fewest views a device needs to be calibrated at all.
inline constexpr int kMinimumViews = 3;

// A view is left out when its reprojection RMS exceeds both this factor times
// the median of the views and the median plus kOutlierMarginPx.
inline constexpr double kOutlierFactor = 3.0;
inline constexpr double kOutlierMarginPx = 0.25;

// Calibrates the camera (views with camera points), the projector (views with
// projector points) and then R and T with the intrinsics fixed (views with
// both), optionally all refined together. A view far worse than the others
// for either device is left out and everything is solved again once without
// it. On failure, failure says why and nothing else is meaningful.
StereoCalibration calibrateStereo(const std::vector<CalibrationView>& views,
                                  const CalibrationOptions& options);

// The camera alone, from the views' camera points: the photos method needs
// it before it can place the projector's points on the board. On failure,
// *failure says why.
DeviceCalibration calibrateCameraAlone(const std::vector<CalibrationView>& views,
                                       const CalibrationOptions& options, std::string* failure);

// Which views stand far above the others in errors (negative entries are not
// views of that device); indices into errors.
std::vector<int> outlierViews(const std::vector<double>& errors);

}  // namespace slscan

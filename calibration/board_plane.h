#pragma once

// The flat calibration board seen by the calibrated camera. Camera frame =
// world frame, mm. Board frame: origin at the printed board's corner 0, x along
// its corner rows, y down its corner columns, z = 0 on the board; a point with
// board coordinates B has camera coordinates rotation * B + translation.
// Pixels (x, y) = (column, row), pixel centres at whole numbers.

#include <opencv2/core.hpp>
#include <vector>

namespace slscan {

struct BoardPose {
  cv::Matx33d rotation;
  cv::Vec3d translation;  // mm
};

// The printed board's inner corners in the board frame, mm.
std::vector<cv::Point3f> printedBoardPoints(cv::Size innerCorners, double squareMm);

// The board's pose from its printed corners found in a photo (cv::solvePnP,
// iterative, with the calibrated camera).
BoardPose boardPoseFromCorners(const std::vector<cv::Point3f>& boardPoints,
                               const std::vector<cv::Point2f>& pixels, const cv::Mat& cameraMatrix,
                               const cv::Mat& distortion);

// Where the camera rays through pixels meet the board plane, in board
// coordinates (z = 0).
std::vector<cv::Point3f> pixelsOnBoard(const std::vector<cv::Point2f>& pixels,
                                       const BoardPose& pose, const cv::Mat& cameraMatrix,
                                       const cv::Mat& distortion);

}  // namespace slscan

#pragma once

// Accuracy of a reconstructed chessboard scan: how flat the board is and how
// far apart its corners are. Shared by the real-scan test and board_measure.
//
// - board points: cloud points whose camera pixel lies inside the convex hull
//   of the printed corners found in the white photo;
// - flatness: a plane fitted to them by iterated least squares, points
//   beyond 3 robust standard deviations (and beyond 2 mm) left out; RMS of the
//   inliers' distances and the inliers' share;
// - corner spacing: each corner's 3D position is the camera ray through the
//   corner met with a plane fitted to the cloud points within half a square
//   of it (in the photo: half the median distance of neighbouring corners);
//   the distance of each pair of neighbouring corners against the square.
//   Those points are taken from the whole cloud, not only the hull: the
//   printed squares reach one square beyond the outer corners, and a plane
//   through the inner half of an outer corner's disc alone (on a far board,
//   often a single light square) tilts freely and moves the corner.
// Camera frame, mm; pixel centres at whole numbers.

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace slscan {

struct PrintedChessboard {
  cv::Size corners{9, 7};  // inner corners
  double squareMm = 75;
};

struct CornerPair {
  int first = 0, second = 0;  // corner indices, row-major over the inner corners
  double errorMm = 0;         // 3D distance minus the square
};

struct BoardMeasurement {
  double hullPixels = 0;  // area of the corners' hull in the photo
  std::size_t boardPoints = 0;
  double flatnessRmsMm = 0;
  double inlierPercent = 0;
  std::vector<CornerPair> pairs;  // neighbouring corners both located in 3D
  double spacingMeanErrorMm = 0;  // NaN without pairs
  double spacingRmsErrorMm = 0;
  cv::Mat residuals;  // per camera pixel: 128 + 50 per mm above the plane, 0 off the board
};

// Measures the reconstructed work folder (reconstruction/output/
// 3DPointCloud.xyzrgb, the white photo reconstruction/dataSet/1.png, the
// camera calibration in reconstruction/input/). Empty when measured, else
// what is missing.
std::string measureBoard(const std::string& folder, const PrintedChessboard& board,
                         BoardMeasurement* measurement);

}  // namespace slscan

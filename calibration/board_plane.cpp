/*
 * Locates camera pixels on the flat board through the board's pose. The corner coordinates from
 * printedBoardPoints, paired with their detected pixels, give boardPoseFromCorners its pose, and
 * pixelsOnBoard then casts other pixels of the same camera onto the plane of that pose.
 */
#include "calibration/board_plane.h"

#include <opencv2/calib3d.hpp>

#include "triangulation/geometry.h"

namespace slscan {

// Row by row, so corner (row, col) has index row * width + col: with 9 corners a row and 10 mm
// squares, index 11 is (20, 10, 0). solvePnP pairs points by index, so the detected pixels must
// come in this order.
std::vector<cv::Point3f> printedBoardPoints(cv::Size innerCorners, double squareMm) {
  std::vector<cv::Point3f> points;
  for (int row = 0; row < innerCorners.height; ++row) {
    for (int col = 0; col < innerCorners.width; ++col) {
      points.emplace_back(static_cast<float>(col * squareMm), static_cast<float>(row * squareMm),
                          0.0f);
    }
  }
  return points;
}

BoardPose boardPoseFromCorners(const std::vector<cv::Point3f>& boardPoints,
                               const std::vector<cv::Point2f>& pixels, const cv::Mat& cameraMatrix,
                               const cv::Mat& distortion) {
  cv::Mat rvec;
  cv::Mat tvec;
  cv::solvePnP(boardPoints, pixels, cameraMatrix, distortion, rvec, tvec, false,
               cv::SOLVEPNP_ITERATIVE);
  cv::Mat rotation;
  cv::Rodrigues(rvec, rotation);
  rotation.convertTo(rotation, CV_64F);
  tvec.convertTo(tvec, CV_64F);
  return {cv::Matx33d(rotation), cv::Vec3d(tvec)};
}

std::vector<cv::Point3f> pixelsOnBoard(const std::vector<cv::Point2f>& pixels,
                                       const BoardPose& pose, const cv::Mat& cameraMatrix,
                                       const cv::Mat& distortion) {
  std::vector<cv::Point2f> normalized;
  // Without a new camera matrix the results are x/z and y/z, hence the rays (x, y, 1) below.
  cv::undistortPoints(pixels, normalized, cameraMatrix, distortion, cv::noArray(), cv::noArray(),
                      cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 50, 1e-12));
  const cv::Vec3d normal = pose.rotation * cv::Vec3d(0, 0, 1);
  const Point3D planeNormal{normal[0], normal[1], normal[2]};
  const Point3D planePoint{pose.translation[0], pose.translation[1], pose.translation[2]};
  std::vector<cv::Point3f> onBoard;
  for (const cv::Point2f& p : normalized) {
    const Point3D hit =
        intersectRayPlane(planeNormal, planePoint, Point3D{p.x, p.y, 1.0}, Point3D{0.0, 0.0, 0.0});
    // Inverts rotation * B + translation; a rotation's transpose is its inverse. The z left over
    // is only rounding, so 0 is stored.
    const cv::Vec3d inBoard =
        pose.rotation.t() * (cv::Vec3d(hit.x, hit.y, hit.z) - pose.translation);
    onBoard.emplace_back(static_cast<float>(inBoard[0]), static_cast<float>(inBoard[1]), 0.0f);
  }
  return onBoard;
}

}  // namespace slscan

#pragma once

// One pinhole camera with lens distortion: the camera itself, or the projector
// treated as a camera run backwards.
//
// Pixel positions are (x, y) = (column, row), pixel centres at whole numbers.
// Normalized image coordinates: ((u - cx) / fx, (v - cy) / fy) of an
// undistorted pixel (u, v). World frame = camera frame; a point X in camera
// coordinates has projector coordinates R * X + T. Lengths in calibration units.

#include <opencv2/core.hpp>

#include "triangulation/points.h"

namespace slscan {

struct VirtualCamera {
  cv::Mat distortion;         // k1, k2, p1, p2, k3 (5 x 1, single precision)
  cv::Mat rotationMatrix;     // R of X_proj = R * X_cam + T (3 x 3, single); projector only
  cv::Mat translationVector;  // T of the same pose (3 x 1, single); projector only
  Point3D position{0, 0, 0};  // optical centre in world coordinates
  Point2D fc{0, 0};           // focal lengths fx, fy in pixels
  Point2D cc{0, 0};           // principal point cx, cy in pixels
  int width = 0;              // image width in pixels
  int height = 0;             // image height in pixels

  // The ideal pinhole pixel seen at the distorted pixel position, in pixels:
  // LensModel::fixedPointUndistortPixel of this record (always five
  // iterations, no convergence test; k3 is not used).
  Point2D undistortPixel(Point2D pixel) const;
};

}  // namespace slscan

#pragma once

// The lens model of a camera or of the projector run backwards, all five
// coefficients, in double precision: the one model of the reconstruction
// (simulation/pinhole_lens is the rig's own, kept apart on purpose).
//
// Pixel positions are (x, y) = (column, row), pixel centres at whole numbers
// (OpenCV's convention, the one the calibration used). Normalized image
// coordinates are those of the ideal pinhole, z = 1. A normalized point (x, y)
// with r2 = x^2 + y^2 is seen at
//   x (1 + k1 r2 + k2 r2^2 + k3 r2^3) + 2 p1 x y + p2 (r2 + 2 x^2),
//   y (1 + k1 r2 + k2 r2^2 + k3 r2^3) + p1 (r2 + 2 y^2) + 2 p2 x y.

#include "triangulation/points.h"
#include "triangulation/virtual_camera.h"

namespace slscan {

struct LensModel {
  double fx = 0;  // focal lengths in pixels
  double fy = 0;
  double cx = 0;  // principal point in pixels
  double cy = 0;
  double k1 = 0;  // radial
  double k2 = 0;
  double p1 = 0;  // tangential
  double p2 = 0;
  double k3 = 0;  // radial, sixth order

  // Ideal normalized coordinates -> where the lens shows them (normalized).
  Point2D distort(Point2D normalized) const;
  // The inverse of distort by Newton's method, to about 1e-14; the result of
  // the last step when the lens folds over (far outside any calibrated field).
  Point2D undistort(Point2D distortedNormalized) const;
  // The ideal normalized coordinates of the light seen at a pixel.
  Point2D normalizedAt(Point2D pixel) const;
  // The pixel at which normalized coordinates are seen.
  Point2D pixelOf(Point2D normalized) const;

  // The default method's undistortion (VirtualCamera::undistortPixel), kept
  // as it always was so that its clouds stay the same: five fixed-point
  // passes of the inverse of the k1 k2 p1 p2 terms, k3 ignored, no
  // convergence test. Takes and returns pixels, not normalized coordinates.
  Point2D fixedPointUndistortPixel(Point2D pixel) const;
};

// The intrinsics of record and the five coefficients of distortion (5 x 1,
// single precision, k1 k2 p1 p2 k3).
LensModel lensModelOf(const VirtualCamera& record, const cv::Mat& distortion);

}  // namespace slscan

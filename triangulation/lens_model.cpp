/*
 * Maps points between ideal and lens-distorted positions, and fills the model from a camera
 * record. Pixels are first brought to normalized coordinates by the principal point and focal
 * lengths, and the distortion acts there. The forward mapping is a closed formula; the precise
 * inverse calls it in each Newton step, while the fixed-point inverse stands alone and works from
 * pixel to pixel.
 */
#include "triangulation/lens_model.h"

#include <cmath>

#include "platform/check.h"

namespace slscan {

Point2D LensModel::distort(Point2D normalized) const {
  const double x = normalized.x;
  const double y = normalized.y;
  const double r2 = x * x + y * y;
  const double radial = 1 + r2 * (k1 + r2 * (k2 + r2 * k3));
  return {x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x),
          y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y};
}

// Newton's method on distort(p) = input, started at the input itself, which is close to the answer
// when distortion is mild.
Point2D LensModel::undistort(Point2D distortedNormalized) const {
  Point2D p = distortedNormalized;
  for (int i = 0; i < 20; ++i) {
    const double x = p.x;
    const double y = p.y;
    const double r2 = x * x + y * y;
    const double radial = 1 + r2 * (k1 + r2 * (k2 + r2 * k3));
    const double dRadial = k1 + r2 * (2 * k2 + r2 * 3 * k3);  // d radial / d r2
    const Point2D seen = distort(p);
    const double ex = seen.x - distortedNormalized.x;
    const double ey = seen.y - distortedNormalized.y;
    // The Jacobian of distort, [a b; b d]: symmetric.
    const double a = radial + 2 * x * x * dRadial + 2 * p1 * y + 6 * p2 * x;
    const double b = 2 * x * y * dRadial + 2 * p1 * x + 2 * p2 * y;
    const double d = radial + 2 * y * y * dRadial + 6 * p1 * y + 2 * p2 * x;
    const double det = a * d - b * b;
    // A vanishing determinant means the mapping cannot be inverted locally. Stopping here avoids
    // the division and keeps the last p.
    if (std::fabs(det) < 1e-12) break;
    // Solves the 2 x 2 system with the inverse [d -b; -b a] / det.
    const double sx = (d * ex - b * ey) / det;
    const double sy = (a * ey - b * ex) / det;
    p = {x - sx, y - sy};
    if (std::fabs(sx) + std::fabs(sy) < 1e-15) break;
  }
  return p;
}

Point2D LensModel::normalizedAt(Point2D pixel) const {
  return undistort({(pixel.x - cx) / fx, (pixel.y - cy) / fy});
}

Point2D LensModel::pixelOf(Point2D normalized) const {
  const Point2D d = distort(normalized);
  return {d.x * fx + cx, d.y * fy + cy};
}

Point2D LensModel::fixedPointUndistortPixel(Point2D pixel) const {
  const double x0 = (pixel.x - cx) * (1 / fx);
  const double y0 = (pixel.y - cy) * (1 / fy);
  double x = x0;
  double y = y0;
  for (int i = 0; i < 5; ++i) {
    // Both shifts and the factor must come from the same x and y, so x is replaced only after
    // deltaY is known. With k1 = 0.1 and x0 = 0.5, y0 = 0, the first pass gives 0.5 / 1.025 =
    // 0.4878.
    const double r2 = x * x + y * y;
    const double icdist = 1 / (1 + (k2 * r2 + k1) * r2);
    const double deltaX = 2 * p1 * x * y + p2 * (r2 + 2 * x * x);
    const double deltaY = p1 * (r2 + 2 * y * y) + 2 * p2 * x * y;
    x = (x0 - deltaX) * icdist;
    y = (y0 - deltaY) * icdist;
  }
  return {x * fx + cx, y * fy + cy};
}

LensModel lensModelOf(const VirtualCamera& record, const cv::Mat& distortion) {
  // The check comes before the raw float pointer, which would misread data of another type or run
  // past a shorter array.
  SLSCAN_CHECK(distortion.type() == CV_32FC1 && distortion.total() == 5);
  const float* k = distortion.ptr<float>();
  LensModel lens;
  lens.fx = record.fc.x;
  lens.fy = record.fc.y;
  lens.cx = record.cc.x;
  lens.cy = record.cc.y;
  lens.k1 = k[0];
  lens.k2 = k[1];
  lens.p1 = k[2];
  lens.p2 = k[3];
  lens.k3 = k[4];
  return lens;
}

}  // namespace slscan

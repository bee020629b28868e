#include "simulation/pinhole_lens.h"

#include <cmath>

cv::Point2d PinholeLens::distort(cv::Point2d normalized) const {
  const double x = normalized.x;
  const double y = normalized.y;
  const double r2 = x * x + y * y;
  const double radial = 1 + (k1 + k2 * r2) * r2;
  return {x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x),
          y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y};
}

cv::Point2d PinholeLens::undistort(cv::Point2d distortedNormalized) const {
  // Start from the first-order inverse of the radial term.
  const double r2Seen = distortedNormalized.dot(distortedNormalized);
  const double shrink = 1 / (1 + (k1 + k2 * r2Seen) * r2Seen);
  double x = distortedNormalized.x * shrink;
  double y = distortedNormalized.y * shrink;
  for (int iteration = 0; iteration < 30; ++iteration) {
    const double r2 = x * x + y * y;
    const double radial = 1 + (k1 + k2 * r2) * r2;
    const double dRadial = k1 + 2 * k2 * r2;  // d radial / d r2
    const double ex = x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x) - distortedNormalized.x;
    const double ey = y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y - distortedNormalized.y;
    // Jacobian of distort.
    const double a = radial + 2 * x * x * dRadial + 2 * p1 * y + 6 * p2 * x;
    const double b = 2 * x * y * dRadial + 2 * p1 * x + 2 * p2 * y;
    const double d = radial + 2 * y * y * dRadial + 6 * p1 * y + 2 * p2 * x;
    const double inverseDet = 1 / (a * d - b * b);
    const double stepX = (d * ex - b * ey) * inverseDet;
    const double stepY = (a * ey - b * ex) * inverseDet;
    x -= stepX;
    y -= stepY;
    if (std::abs(stepX) + std::abs(stepY) < 1e-14) break;
  }
  return {x, y};
}

cv::Point2d PinholeLens::project(const cv::Vec3d& pointInLens) const {
  const cv::Point2d seen =
      distort({pointInLens[0] / pointInLens[2], pointInLens[1] / pointInLens[2]});
  return {seen.x * fx + cx, seen.y * fy + cy};
}

cv::Vec3d PinholeLens::rayThrough(cv::Point2d pixel) const {
  const cv::Point2d ideal = undistort({(pixel.x - cx) / fx, (pixel.y - cy) / fy});
  return {ideal.x, ideal.y, 1.0};
}

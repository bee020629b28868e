#include "simulation/pinhole_lens.h"

#include <cmath>
#include <vector>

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
  // Newton's method on the forward model, until it reproduces the seen point
  // to rounding (1e-14 normalized is about 2e-11 pixels).
  for (int iteration = 0; iteration < 30; ++iteration) {
    const double r2 = x * x + y * y;
    const double radial = 1 + (k1 + k2 * r2) * r2;
    const double ex = x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x) - distortedNormalized.x;
    const double ey = y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y - distortedNormalized.y;
    if (std::abs(ex) + std::abs(ey) < 1e-14) break;
    // Jacobian of distort.
    const double dRadial = k1 + 2 * k2 * r2;  // d radial / d r2
    const double a = radial + 2 * x * x * dRadial + 2 * p1 * y + 6 * p2 * x;
    const double b = 2 * x * y * dRadial + 2 * p1 * x + 2 * p2 * y;
    const double d = radial + 2 * y * y * dRadial + 6 * p1 * y + 2 * p2 * x;
    const double inverseDet = 1 / (a * d - b * b);
    x -= (d * ex - b * ey) * inverseDet;
    y -= (a * ey - b * ex) * inverseDet;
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

void PinholeLens::raysThrough(const cv::Point2d* pixels, cv::Vec3d* rays, int count) const {
  // Two Newton steps for all, without a test (enough for a mild lens), then
  // undistort's own loop for any that has not converged: the result is as
  // exact as undistort's.
  const double inverseFx = 1 / fx, inverseFy = 1 / fy;
  for (int n = 0; n < count; ++n) {
    const double sx = (pixels[n].x - cx) * inverseFx, sy = (pixels[n].y - cy) * inverseFy;
    const double r2Seen = sx * sx + sy * sy;
    const double shrink = 1 / (1 + (k1 + k2 * r2Seen) * r2Seen);
    double x = sx * shrink, y = sy * shrink;
    for (int iteration = 0; iteration < 2; ++iteration) {
      const double r2 = x * x + y * y;
      const double radial = 1 + (k1 + k2 * r2) * r2;
      const double ex = x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x) - sx;
      const double ey = y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y - sy;
      const double dRadial = k1 + 2 * k2 * r2;
      const double a = radial + 2 * x * x * dRadial + 2 * p1 * y + 6 * p2 * x;
      const double b = 2 * x * y * dRadial + 2 * p1 * x + 2 * p2 * y;
      const double d = radial + 2 * y * y * dRadial + 6 * p1 * y + 2 * p2 * x;
      const double inverseDet = 1 / (a * d - b * b);
      x -= (d * ex - b * ey) * inverseDet;
      y -= (a * ey - b * ex) * inverseDet;
    }
    rays[n] = cv::Vec3d(x, y, 1);
  }
  for (int n = 0; n < count; ++n) {
    const cv::Point2d seen = distort({rays[n][0], rays[n][1]});
    const double sx = (pixels[n].x - cx) * inverseFx, sy = (pixels[n].y - cy) * inverseFy;
    if (std::abs(seen.x - sx) + std::abs(seen.y - sy) >= 1e-14) rays[n] = rayThrough(pixels[n]);
  }
}

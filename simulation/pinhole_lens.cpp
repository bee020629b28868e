#include "simulation/pinhole_lens.h"

#include <cmath>

namespace slscan {

cv::Point2d PinholeLens::distort(cv::Point2d normalized) const {
  const double x = normalized.x;
  const double y = normalized.y;
  const double r2 = x * x + y * y;
  const double radial = 1 + (k1 + (k2 + k3 * r2) * r2) * r2;
  return {x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x),
          y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y};
}

namespace {

// One Newton step of undistortion towards the seen normalized point (sx, sy),
// from (x, y). Returns the forward model's error at (x, y), before the step.
inline double newtonStep(const PinholeLens& lens, double sx, double sy, double* px, double* py) {
  const double x = *px, y = *py;
  const double k1 = lens.k1, k2 = lens.k2, k3 = lens.k3, p1 = lens.p1, p2 = lens.p2;
  const double r2 = x * x + y * y;
  const double radial = 1 + (k1 + (k2 + k3 * r2) * r2) * r2;
  const double ex = x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x) - sx;
  const double ey = y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y - sy;
  // Jacobian of distort.
  const double dRadial = k1 + (2 * k2 + 3 * k3 * r2) * r2;  // d radial / d r2
  const double a = radial + 2 * x * x * dRadial + 2 * p1 * y + 6 * p2 * x;
  const double b = 2 * x * y * dRadial + 2 * p1 * x + 2 * p2 * y;
  const double d = radial + 2 * y * y * dRadial + 6 * p1 * y + 2 * p2 * x;
  const double inverseDet = 1 / (a * d - b * b);
  *px = x - (d * ex - b * ey) * inverseDet;
  *py = y - (a * ey - b * ex) * inverseDet;
  return std::abs(ex) + std::abs(ey);
}

// Start from the first-order inverse of the radial term.
inline void firstGuess(const PinholeLens& lens, double sx, double sy, double* x, double* y) {
  const double r2Seen = sx * sx + sy * sy;
  const double shrink = 1 / (1 + (lens.k1 + (lens.k2 + lens.k3 * r2Seen) * r2Seen) * r2Seen);
  *x = sx * shrink;
  *y = sy * shrink;
}

// Converged when the forward model reproduces the seen point to rounding
// (1e-14 normalized is about 2e-11 pixels).
constexpr double kTolerance = 1e-14;

}  // namespace

cv::Point2d PinholeLens::undistort(cv::Point2d distortedNormalized) const {
  const double sx = distortedNormalized.x, sy = distortedNormalized.y;
  double x = 0, y = 0;
  firstGuess(*this, sx, sy, &x, &y);
  for (int iteration = 0; iteration < 30; ++iteration) {
    if (newtonStep(*this, sx, sy, &x, &y) < kTolerance) break;
  }
  return {x, y};
}

cv::Point2d PinholeLens::project(const cv::Vec3d& pointInLens) const {
  const double inverseZ = 1 / pointInLens[2];
  const cv::Point2d seen = distort({pointInLens[0] * inverseZ, pointInLens[1] * inverseZ});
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
    double x = 0, y = 0;
    firstGuess(*this, sx, sy, &x, &y);
    newtonStep(*this, sx, sy, &x, &y);
    newtonStep(*this, sx, sy, &x, &y);
    rays[n] = cv::Vec3d(x, y, 1);
  }
  for (int n = 0; n < count; ++n) {
    const cv::Point2d seen = distort({rays[n][0], rays[n][1]});
    const double sx = (pixels[n].x - cx) * inverseFx, sy = (pixels[n].y - cy) * inverseFy;
    if (std::abs(seen.x - sx) + std::abs(seen.y - sy) >= kTolerance) {
      rays[n] = rayThrough(pixels[n]);
    }
  }
}

}  // namespace slscan

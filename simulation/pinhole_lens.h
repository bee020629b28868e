#pragma once

// A pinhole camera with lens distortion: the rig's camera, and its projector
// run backwards.
//
// Pixel positions are (x, y) = (column, row), pixel centres at whole numbers:
// pixel (i, j) covers [i - 0.5, i + 0.5) x [j - 0.5, j + 0.5). Lens coordinates:
// the lens at the origin looking along +z, x right, y down, lengths in mm.
// Normalized image coordinates of an undistorted pixel (u, v) are
// ((u - cx) / fx, (v - cy) / fy). Distortion, OpenCV's five-coefficient model:
// a normalized point (x, y) with r2 = x^2 + y^2 and
// radial = 1 + k1 r2 + k2 r2^2 + k3 r2^3 is seen at
//   x radial + 2 p1 x y + p2 (r2 + 2 x^2),
//   y radial + p1 (r2 + 2 y^2) + 2 p2 x y.

#include <opencv2/core.hpp>

namespace slscan {

struct PinholeLens {
  int width = 0;  // image size in pixels
  int height = 0;
  double fx = 0;  // focal lengths in pixels
  double fy = 0;
  double cx = 0;  // principal point in pixels
  double cy = 0;
  double k1 = 0;  // radial
  double k2 = 0;
  double p1 = 0;  // tangential
  double p2 = 0;
  double k3 = 0;  // radial, r^6

  // Ideal normalized coordinates -> where the lens shows them (normalized).
  cv::Point2d distort(cv::Point2d normalized) const;
  // The inverse of distort, by Newton's method to full double precision.
  cv::Point2d undistort(cv::Point2d distortedNormalized) const;

  // The pixel at which a point in lens coordinates (z > 0) is seen.
  cv::Point2d project(const cv::Vec3d& pointInLens) const;
  // Direction (x, y, 1) in lens coordinates of the light seen at a pixel.
  cv::Vec3d rayThrough(cv::Point2d pixel) const;
  // rayThrough for many pixels at once: the Newton steps of all of them run
  // side by side, which is several times faster than one after the other.
  void raysThrough(const cv::Point2d* pixels, cv::Vec3d* rays, int count) const;
  // Whether a pixel position falls on the image.
  bool contains(cv::Point2d pixel) const {
    return pixel.x >= -0.5 && pixel.y >= -0.5 && pixel.x < width - 0.5 && pixel.y < height - 0.5;
  }
};

}  // namespace slscan

#include "simulation/pinhole_lens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <vector>

#include "simulation/virtual_rig.h"

namespace slscan {

namespace {

PinholeLens lens(double k1, double k2, double p1, double p2, double k3 = 0) {
  PinholeLens l;
  l.width = 1600, l.height = 1200;
  l.fx = 1900, l.fy = 1890, l.cx = 804.8, l.cy = 596.4;
  l.k1 = k1, l.k2 = k2, l.p1 = p1, l.p2 = p2, l.k3 = k3;
  return l;
}

cv::Matx33d cameraMatrix(const PinholeLens& l) { return {l.fx, 0, l.cx, 0, l.fy, l.cy, 0, 0, 1}; }

cv::Vec<double, 5> coefficients(const PinholeLens& l) { return {l.k1, l.k2, l.p1, l.p2, l.k3}; }

// Five-coefficient lenses, k3 included, of both rig devices and stronger ones.
std::vector<PinholeLens> fiveCoefficientLenses() {
  VirtualRig rig = makeRig("oblique");
  giveOwnLenses(&rig);
  return {lens(-0.02, 0.005, 1e-4, 1e-4, -0.02),
          lens(0.032, -0.011, -3e-4, 2e-4, 0.04),
          lens(-0.25, 0.08, 1e-3, -2e-3, -0.02),
          lens(0, 0, 0, 0, 0.3),
          rig.camera,
          rig.projector};
}

// A grid of pixel positions over the whole image, its edges included.
std::vector<cv::Point2d> pixelGrid(const PinholeLens& l, double step) {
  std::vector<cv::Point2d> pixels;
  for (double y = -0.5; y <= l.height; y += step) {
    for (double x = -0.5; x <= l.width; x += step) pixels.emplace_back(x, y);
  }
  return pixels;
}

// Undistortion must invert the forward model to far below a pixel everywhere
// on the image, corners included, for mild and strong lenses alike.
TEST(PinholeLens, UndistortInvertsDistortOverTheWholeImage) {
  std::vector<PinholeLens> lenses = {lens(0, 0, 0, 0), lens(-0.02, 0.005, 1e-4, 1e-4),
                                     lens(-0.3, 0.1, 2e-3, -1e-3), lens(0.2, -0.05, -1e-3, 2e-3)};
  for (const PinholeLens& l : fiveCoefficientLenses()) lenses.push_back(l);
  for (const PinholeLens& l : lenses) {
    const std::vector<cv::Point2d> pixels = pixelGrid(l, 100);
    std::vector<cv::Vec3d> rays(pixels.size());
    l.raysThrough(pixels.data(), rays.data(), static_cast<int>(pixels.size()));
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      const cv::Point2d pixel = pixels[i];
      const cv::Vec3d ray = l.rayThrough(pixel);
      const cv::Point2d back = l.project(ray * 640.0);
      EXPECT_NEAR(back.x, pixel.x, 1e-9) << "k1 " << l.k1 << " at " << pixel;
      EXPECT_NEAR(back.y, pixel.y, 1e-9) << "k1 " << l.k1 << " at " << pixel;
      EXPECT_LT(cv::norm(rays[i] - ray), 1e-13) << "k1 " << l.k1 << " at " << pixel;
    }
  }
}

// OpenCV's model is the independent reference: projection with
// cv::projectPoints, and undistortion with cv::undistortPoints, whose
// fixed-point iteration (run long here) converges to the same rays.
TEST(PinholeLens, AgreesWithOpenCvsFiveCoefficientModel) {
  for (const PinholeLens& l : fiveCoefficientLenses()) {
    const std::vector<cv::Point2d> pixels = pixelGrid(l, 97);
    std::vector<cv::Point3d> points;
    for (const cv::Point2d& pixel : pixels) {
      const cv::Vec3d ray = l.rayThrough(pixel);
      points.emplace_back(ray[0] * 700, ray[1] * 700, 700);
    }
    std::vector<cv::Point2d> projected;
    cv::projectPoints(points, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), cameraMatrix(l),
                      coefficients(l), projected);
    std::vector<cv::Point2d> undistorted;
    cv::undistortPoints(
        pixels, undistorted, cameraMatrix(l), coefficients(l), cv::noArray(), cv::noArray(),
        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 200, 1e-15));
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      const cv::Point2d mine = l.project(cv::Vec3d(points[i].x, points[i].y, points[i].z));
      EXPECT_LT(cv::norm(mine - projected[i]), 1e-9) << "k3 " << l.k3 << " at " << pixels[i];
      EXPECT_LT(cv::norm(projected[i] - pixels[i]), 1e-9) << "k3 " << l.k3 << " at " << pixels[i];
      const cv::Vec3d ray = l.rayThrough(pixels[i]);
      // 1e-10 normalized is 2e-7 px.
      EXPECT_LT(cv::norm(cv::Point2d(ray[0], ray[1]) - undistorted[i]), 1e-10)
          << "k3 " << l.k3 << " at " << pixels[i];
    }
  }
}

TEST(PinholeLens, ProjectsThroughThePrincipalPointAndFocalLength) {
  const PinholeLens l = lens(0, 0, 0, 0);
  const cv::Point2d pixel = l.project({100, -50, 1000});
  EXPECT_NEAR(pixel.x, 804.8 + 1900 * 0.1, 1e-9);
  EXPECT_NEAR(pixel.y, 596.4 - 1890 * 0.05, 1e-9);
  // A negative k1 pulls an off-axis point towards the centre, a positive k3
  // pushes it out by k3 r^6 of its normalized distance.
  EXPECT_LT(lens(-0.02, 0, 0, 0).project({100, -50, 1000}).x, pixel.x);
  const double r6 = std::pow(0.1 * 0.1 + 0.05 * 0.05, 3);
  EXPECT_NEAR(lens(0, 0, 0, 0, 2).project({100, -50, 1000}).x, 804.8 + 1900 * 0.1 * (1 + 2 * r6),
              1e-9);
}

TEST(PinholeLens, ContainsCoversWholePixels) {
  PinholeLens l = lens(0, 0, 0, 0);
  l.width = 4, l.height = 2;
  EXPECT_TRUE(l.contains({-0.5, -0.5}));
  EXPECT_TRUE(l.contains({3.49, 1.49}));
  EXPECT_FALSE(l.contains({3.5, 0}));
  EXPECT_FALSE(l.contains({0, 1.5}));
  EXPECT_FALSE(l.contains({-0.51, 0}));
}

}  // namespace

}  // namespace slscan

#include "simulation/pinhole_lens.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

PinholeLens lens(double k1, double k2, double p1, double p2) {
  PinholeLens l;
  l.width = 1600, l.height = 1200;
  l.fx = 1900, l.fy = 1890, l.cx = 804.8, l.cy = 596.4;
  l.k1 = k1, l.k2 = k2, l.p1 = p1, l.p2 = p2;
  return l;
}

// Undistortion must invert the forward model to far below a pixel everywhere
// on the image, corners included, for mild and strong lenses alike.
TEST(PinholeLens, UndistortInvertsDistortOverTheWholeImage) {
  const PinholeLens lenses[] = {lens(0, 0, 0, 0), lens(-0.02, 0.005, 1e-4, 1e-4),
                                lens(-0.3, 0.1, 2e-3, -1e-3), lens(0.2, -0.05, -1e-3, 2e-3)};
  for (const PinholeLens& l : lenses) {
    std::vector<cv::Point2d> pixels;
    for (double y = -0.5; y <= l.height; y += 100) {
      for (double x = -0.5; x <= l.width; x += 100) pixels.emplace_back(x, y);
    }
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

TEST(PinholeLens, ProjectsThroughThePrincipalPointAndFocalLength) {
  const PinholeLens l = lens(0, 0, 0, 0);
  const cv::Point2d pixel = l.project({100, -50, 1000});
  EXPECT_NEAR(pixel.x, 804.8 + 1900 * 0.1, 1e-9);
  EXPECT_NEAR(pixel.y, 596.4 - 1890 * 0.05, 1e-9);
  // A negative k1 pulls an off-axis point towards the centre.
  EXPECT_LT(lens(-0.02, 0, 0, 0).project({100, -50, 1000}).x, pixel.x);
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

/*
 * Checks the pixel undistortion of VirtualCamera against numbers worked out by hand and against a
 * forward distortion written out in the last test. The tests pin the iteration count, the
 * coefficients that take part, the undistorted case and the full inversion.
 */
#include "reconstruction/virtual_camera.h"

#include <gtest/gtest.h>

namespace {

// The five floats stand in OpenCV's order k1, k2, p1, p2, k3, so k3 goes into the last row.
VirtualCamera cameraWithK1(float k1, float k3 = 0) {
  VirtualCamera cam;
  cam.fc = {1000, 1000};
  cam.cc = {640, 480};
  cam.distortion = (cv::Mat_<float>(5, 1) << k1, 0, 0, 0, k3);
  return cam;
}

}  // namespace

TEST(UndistortPixel, FiveIterationsOfTheFixedPointInversion) {
  // k1 = 0.1 is held as the float 0.100000001490116; four iterations would
  // give 1128.353368, the exact inverse is 1128.353313.
  const Point2D u = cameraWithK1(0.1f).undistortPixel({1140, 480});
  // Pixel 1140 is (1140 - 640) / 1000 = 0.5 off the axis. The tolerance is below the 5.8e-5 gap to
  // four iterations and the 3e-6 gap to the exact inverse, so another iteration count fails.
  EXPECT_NEAR(u.x, 1128.353310, 5e-7);
  EXPECT_NEAR(u.y, 480.0, 1e-9);
}

TEST(UndistortPixel, FifthCoefficientIsNotUsed) {
  const Point2D a = cameraWithK1(0.1f, 0).undistortPixel({1140, 300});
  const Point2D b = cameraWithK1(0.1f, 5.0f).undistortPixel({1140, 300});
  // Exact equality holds only if k3 stays out of the arithmetic: here r2 = 0.25 + 0.0324 = 0.2824,
  // so k3 = 5 would add about 0.11 to the radial factor.
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.y, b.y);
}

TEST(UndistortPixel, NoDistortionReturnsThePixel) {
  const VirtualCamera cam = cameraWithK1(0);
  for (const Point2D p : {Point2D{0, 0}, Point2D{1279.5, 3.25}, Point2D{-10, 2000}}) {
    const Point2D u = cam.undistortPixel(p);
    EXPECT_NEAR(u.x, p.x, 1e-9);
    EXPECT_NEAR(u.y, p.y, 1e-9);
  }
}

TEST(UndistortPixel, InvertsTangentialAndRadialDistortion) {
  VirtualCamera cam;
  cam.fc = {800, 820};
  cam.cc = {320, 240};
  const double k1 = -0.05, k2 = 0.01, p1 = 0.001, p2 = -0.002;
  cam.distortion = (cv::Mat_<float>(5, 1) << k1, k2, p1, p2, 0);
  // Distort a known ideal point with the float coefficients, then undo it.
  const double x = 0.12, y = -0.08;
  // The coefficients are read back as floats because the camera holds them so; distorting with the
  // doubles would mix rounding into the comparison.
  const double fk1 = cam.distortion.at<float>(0), fk2 = cam.distortion.at<float>(1);
  const double fp1 = cam.distortion.at<float>(2), fp2 = cam.distortion.at<float>(3);
  const double r2 = x * x + y * y;
  const double radial = 1 + fk1 * r2 + fk2 * r2 * r2;
  const double xd = x * radial + 2 * fp1 * x * y + fp2 * (r2 + 2 * x * x);
  const double yd = y * radial + fp1 * (r2 + 2 * y * y) + 2 * fp2 * x * y;
  const Point2D u = cam.undistortPixel({xd * 800 + 320, yd * 820 + 240});
  EXPECT_NEAR(u.x, x * 800 + 320, 1e-3);
  EXPECT_NEAR(u.y, y * 820 + 240, 1e-3);
}

/*
 * Pins down the pixel undistortion numerically: its iteration count, the coefficients it uses, and
 * its agreement with OpenCV. Each test fills in only focal lengths, principal point and a 5 x 1
 * float distortion, then passes pixels in and gets pixels back. The tolerances carry the meaning:
 * the tightest separate five iterations from four or from the exact inverse, while the looser one
 * allows for an inversion stopped early.
 */
#include "triangulation/virtual_camera.h"

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <vector>

namespace slscan {

namespace {

// The coefficients are stored in the order k1, k2, p1, p2, k3, so k3 lands in the fifth place.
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
  // The tolerance must stay below 3e-6, the gap between this value and the exact inverse;
  // otherwise a fully converged inversion would pass too.
  EXPECT_NEAR(u.x, 1128.353310, 5e-7);
  EXPECT_NEAR(u.y, 480.0, 1e-9);
}

// The pixel has r2 = 0.5^2 + 0.18^2 = 0.2824, so k3 = 5 would add about 0.11 to the radial factor
// if it were read. Exact equality is therefore a real test.
TEST(UndistortPixel, FifthCoefficientIsNotUsed) {
  const Point2D a = cameraWithK1(0.1f, 0).undistortPixel({1140, 300});
  const Point2D b = cameraWithK1(0.1f, 5.0f).undistortPixel({1140, 300});
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.y, b.y);
}

TEST(UndistortPixel, NoDistortionReturnsThePixel) {
  const VirtualCamera cam = cameraWithK1(0);
  // The last pixel has a negative column: positions must come back without being clamped to an
  // image.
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
  // Read back as floats so that the distortion applied here uses the same rounded coefficients as
  // the inversion; the double constants differ slightly.
  const double fk1 = cam.distortion.at<float>(0), fk2 = cam.distortion.at<float>(1);
  const double fp1 = cam.distortion.at<float>(2), fp2 = cam.distortion.at<float>(3);
  const double r2 = x * x + y * y;
  const double radial = 1 + fk1 * r2 + fk2 * r2 * r2;
  const double xd = x * radial + 2 * fp1 * x * y + fp2 * (r2 + 2 * x * x);
  const double yd = y * radial + fp1 * (r2 + 2 * y * y) + 2 * fp2 * x * y;
  // The ideal point (0.12, -0.08) belongs to pixel (416, 174.4), which the inversion has to
  // recover.
  const Point2D u = cam.undistortPixel({xd * 800 + 320, yd * 820 + 240});
  EXPECT_NEAR(u.x, x * 800 + 320, 1e-3);
  EXPECT_NEAR(u.y, y * 820 + 240, 1e-3);
}

// The library's inversion with the same five iterations and no tolerance runs
// the same fixed point (k3 = 0, the radial factor positive throughout), so the
// two agree to rounding.
TEST(UndistortPixel, AgreesWithTheLibraryAtFiveIterations) {
  struct Case {
    const char* name;
    float k1, k2, p1, p2;
  };
  const Case cases[] = {
      {"none", 0, 0, 0, 0},
      {"barrel", -0.28f, 0.09f, 0, 0},
      {"pincushion", 0.12f, 0.03f, 0, 0},
      {"tangential", 0, 0, 0.0031f, -0.0024f},
      {"webcam", 0.0853f, -0.2142f, 0.0012f, 0.0007f},
      {"projector", -0.0417f, 0.1386f, -0.0009f, 0.0021f},
  };
  for (const Case& c : cases) {
    VirtualCamera cam;
    cam.fc = {1382.4f, 1379.9f};
    cam.cc = {801.3f, 597.6f};
    cam.distortion = (cv::Mat_<float>(5, 1) << c.k1, c.k2, c.p1, c.p2, 0);
    const cv::Matx33d k(cam.fc.x, 0, cam.cc.x, 0, cam.fc.y, cam.cc.y, 0, 0, 1);
    std::vector<cv::Point2d> pixels;
    for (int y = 0; y <= 1200; y += 150) {
      for (int x = 0; x <= 1600; x += 200) pixels.emplace_back(x + 0.25, y + 0.75);
    }
    std::vector<cv::Point2d> library;
    // Passing k again as the new projection matrix returns pixels; without it the library would
    // return normalized coordinates. COUNT alone makes it run all five iterations, with no early
    // stop on accuracy.
    cv::undistortPoints(pixels, library, k, cam.distortion, cv::noArray(), k,
                        cv::TermCriteria(cv::TermCriteria::COUNT, 5, 0));
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      const Point2D ours = cam.undistortPixel({pixels[i].x, pixels[i].y});
      EXPECT_NEAR(ours.x, library[i].x, 1e-9) << c.name << " at " << pixels[i];
      EXPECT_NEAR(ours.y, library[i].y, 1e-9) << c.name << " at " << pixels[i];
    }
  }
}

}  // namespace slscan

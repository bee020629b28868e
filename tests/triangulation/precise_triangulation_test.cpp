// The lens model and the triangulation of the precise method against OpenCV's
// own projection (cv::projectPoints), which shares no code with them.

#include "triangulation/precise_triangulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <opencv2/calib3d.hpp>
#include <vector>

#include "tests/support/test_support.h"

namespace slscan {

namespace {

struct Lens {
  const char* name;
  double k[5];  // k1 k2 p1 p2 k3
};

// From none to strong, k3 included; camera and projector differ in each case.
const Lens kLenses[] = {
    {"pinhole", {0, 0, 0, 0, 0}},
    {"barrel", {-0.12, 0.08, 0, 0, 0}},
    {"pincushion with k3", {0.09, -0.15, 0, 0, 0.2}},
    {"tangential", {-0.05, 0.02, 0.004, -0.003, 0}},
    {"all five", {-0.21, 0.16, -0.002, 0.0015, -0.05}},
};

LensModel lensOf(const Lens& lens, double f, double cx, double cy) {
  LensModel model;
  model.fx = f;
  model.fy = f * 1.002;
  model.cx = cx;
  model.cy = cy;
  model.k1 = lens.k[0];
  model.k2 = lens.k[1];
  model.p1 = lens.k[2];
  model.p2 = lens.k[3];
  model.k3 = lens.k[4];
  return model;
}

cv::Point2d projectWithOpenCv(const LensModel& lens, const cv::Vec3d& rvec, const cv::Vec3d& tvec,
                              const cv::Point3d& point) {
  const cv::Matx33d k(lens.fx, 0, lens.cx, 0, lens.fy, lens.cy, 0, 0, 1);
  const std::vector<double> d{lens.k1, lens.k2, lens.p1, lens.p2, lens.k3};
  std::vector<cv::Point2d> pixels;
  cv::projectPoints(std::vector<cv::Point3d>{point}, rvec, tvec, k, d, pixels);
  return pixels[0];
}

// The rig: projector 260 mm beside and 80 mm above the camera, turned
// towards the scene; points at 500-1000 mm over the whole field.
struct Rig {
  StereoGeometry geometry;
  cv::Vec3d rvec{0.03, -0.28, 0.01};
  cv::Vec3d tvec{-255, -70, 40};
};

Rig rigWith(const Lens& camera, const Lens& projector) {
  Rig rig;
  rig.geometry.camera = lensOf(camera, 1900, 801.3, 598.7);
  rig.geometry.projector = lensOf(projector, 1400, 510.2, 700.4);
  cv::Matx33d r;
  cv::Rodrigues(rig.rvec, r);
  for (int i = 0; i < 9; ++i) rig.geometry.rotation[i] = r.val[i];
  for (int i = 0; i < 3; ++i) rig.geometry.translation[i] = rig.tvec[i];
  return rig;
}

std::vector<cv::Point3d> scenePoints() {
  std::vector<cv::Point3d> points;
  for (double z : {500.0, 750.0, 1000.0}) {
    for (double u : {-0.3, 0.0, 0.3}) {
      for (double v : {-0.25, 0.0, 0.25}) points.emplace_back(u * z, v * z, z);
    }
  }
  return points;
}

class LensTable : public ::testing::TestWithParam<Lens> {};

}  // namespace

TEST_P(LensTable, DistortMatchesOpenCvAndUndistortInvertsIt) {
  const LensModel lens = lensOf(GetParam(), 1000, 640, 480);
  for (double x = -0.5; x <= 0.5; x += 0.125) {
    for (double y = -0.4; y <= 0.4; y += 0.1) {
      const cv::Point2d expected = projectWithOpenCv(lens, {0, 0, 0}, {0, 0, 0}, {x, y, 1});
      const Point2D seen = lens.pixelOf({x, y});
      EXPECT_NEAR(seen.x, expected.x, 1e-9);
      EXPECT_NEAR(seen.y, expected.y, 1e-9);
      const Point2D back = lens.normalizedAt(seen);
      EXPECT_NEAR(back.x, x, 1e-12);
      EXPECT_NEAR(back.y, y, 1e-12);
    }
  }
}

// A point seen by both devices comes back where it was, for every pairing of
// the camera's lens with a different projector lens.
TEST_P(LensTable, PointProjectedIntoBothDevicesIsTriangulatedBack) {
  for (const Lens& projectorLens : kLenses) {
    SCOPED_TRACE(projectorLens.name);
    const Rig rig = rigWith(GetParam(), projectorLens);
    for (const cv::Point3d& point : scenePoints()) {
      const cv::Point2d cam = projectWithOpenCv(rig.geometry.camera, {0, 0, 0}, {0, 0, 0}, point);
      const cv::Point2d proj = projectWithOpenCv(rig.geometry.projector, rig.rvec, rig.tvec, point);
      Point3D back{0, 0, 0};
      ASSERT_TRUE(
          triangulatePrecisely(rig.geometry, {cam.x, cam.y}, {proj.x, proj.y}, 0.01, &back));
      // Exact inputs: only rounding is left, far below a micrometre.
      EXPECT_NEAR(back.x, point.x, 1e-6);
      EXPECT_NEAR(back.y, point.y, 1e-6);
      EXPECT_NEAR(back.z, point.z, 1e-6);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Lenses, LensTable, ::testing::ValuesIn(kLenses),
                         [](const ::testing::TestParamInfo<Lens>& info) {
                           return testNameOf(info.param.name);
                         });

// The projector position off the epipolar line by more than the allowed
// residual is a wrong code; within it, the point is still found.
TEST(TriangulatePrecisely, RefusesAProjectorPositionOffTheCameraRay) {
  const Rig rig = rigWith(kLenses[4], kLenses[2]);
  const cv::Point3d point(40, -30, 700);
  const cv::Point2d cam = projectWithOpenCv(rig.geometry.camera, {0, 0, 0}, {0, 0, 0}, point);
  const cv::Point2d proj = projectWithOpenCv(rig.geometry.projector, rig.rvec, rig.tvec, point);
  // The baseline is mostly horizontal: a row error leaves the epipolar line.
  Point3D back{0, 0, 0};
  EXPECT_TRUE(
      triangulatePrecisely(rig.geometry, {cam.x, cam.y}, {proj.x, proj.y + 1.0}, 1.5, &back));
  EXPECT_NEAR(back.z, point.z, 2.0);
  EXPECT_FALSE(
      triangulatePrecisely(rig.geometry, {cam.x, cam.y}, {proj.x, proj.y + 4.0}, 1.5, &back));
}

// With no bound on the residual, only the guards against a point behind a
// device can refuse: the projector ray of a far-off column meets the camera
// ray behind the camera. The same call with the point's own projector pixel
// shows that the unbounded residual itself refuses nothing.
TEST(TriangulatePrecisely, RefusesAPointBehindTheCamera) {
  const Rig rig = rigWith(kLenses[0], kLenses[0]);
  const cv::Point3d point(40, -30, 700);
  const cv::Point2d cam = projectWithOpenCv(rig.geometry.camera, {0, 0, 0}, {0, 0, 0}, point);
  const cv::Point2d proj = projectWithOpenCv(rig.geometry.projector, rig.rvec, rig.tvec, point);
  const double unbounded = std::numeric_limits<double>::infinity();
  Point3D back{0, 0, 0};
  ASSERT_TRUE(
      triangulatePrecisely(rig.geometry, {cam.x, cam.y}, {proj.x, proj.y}, unbounded, &back));
  EXPECT_NEAR(back.z, point.z, 1e-6);
  const Point3D untouched{1, 2, 3};
  back = untouched;
  EXPECT_FALSE(triangulatePrecisely(rig.geometry, {cam.x, cam.y}, {5000, 400}, unbounded, &back));
  EXPECT_EQ(back.z, untouched.z) << "no point is written when refused";
}

}  // namespace slscan

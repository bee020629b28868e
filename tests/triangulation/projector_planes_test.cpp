#include <gtest/gtest.h>

#include <cmath>

#include "decoding/reconstructor.h"
#include "triangulation/geometry.h"

namespace slscan {

namespace {

// An ideal 1024 x 768 projector; at the camera's pose unless moved.
Reconstructor idealProjector(cv::Vec3f translation = {0, 0, 0}) {
  Reconstructor r;
  r.proj = std::make_unique<VirtualCamera>();
  VirtualCamera& p = *r.proj;
  p.fc = {1000, 1000};
  p.cc = {512, 384};
  p.width = 1024;
  p.height = 768;
  p.distortion = cv::Mat::zeros(5, 1, CV_32FC1);
  p.rotationMatrix = cv::Mat::eye(3, 3, CV_32FC1);
  p.translationVector = cv::Mat(translation, true);
  VirtualCamera cam;
  computeProjCenter(cam, p);
  return r;
}

void expectNormal(const Point3D& n, double x, double y, double z, double tolerance = 1e-6) {
  EXPECT_NEAR(n.x, x, tolerance);
  EXPECT_NEAR(n.y, y, tolerance);
  EXPECT_NEAR(n.z, z, tolerance);
}

}  // namespace

TEST(GetProjPlaneNormal, IdealProjectorPlanes) {
  const Reconstructor r = idealProjector();
  // Column v: (-1, 0, a) / sqrt(1 + a^2), a = (v - cx) / fx; row v: (0, 1, -b) / sqrt(1 + b^2).
  expectNormal(r.getProjPlaneNormal(612.5f, 768, false), -1 / std::sqrt(1 + 0.1005 * 0.1005), 0,
               0.1005 / std::sqrt(1 + 0.1005 * 0.1005));
  expectNormal(r.getProjPlaneNormal(612.5f, 768, false), -0.994988, 0, 0.099996);
  expectNormal(r.getProjPlaneNormal(384, 1024, true), 0, 1, 0);
  expectNormal(r.getProjPlaneNormal(100, 1024, true), 0, 0.961958, 0.273196);
}

TEST(GetProjPlaneNormal, TranslationLeavesTheNormal) {
  // Up to the float rounding of points about 100 mm from the origin.
  const Reconstructor moved = idealProjector({-100, 20, 5});
  expectNormal(moved.getProjPlaneNormal(612.5f, 768, false), -0.994988, 0, 0.099996, 1e-5);
  expectNormal(moved.getProjPlaneNormal(100, 1024, true), 0, 0.961958, 0.273196, 1e-5);
}

TEST(GetProjPlaneNormal, DegenerateAndOutOfRangeIndexes) {
  const Reconstructor r = idealProjector();
  expectNormal(r.getProjPlaneNormal(300, 0, false), 0, 0, 0);  // A and B coincide
  const double a = (-3.5 - 512) / 1000.0;
  expectNormal(r.getProjPlaneNormal(-3.5f, 768, false), -1 / std::sqrt(1 + a * a), 0,
               a / std::sqrt(1 + a * a));
  const double b = (1024 - 512) / 1000.0;
  expectNormal(r.getProjPlaneNormal(1024, 768, false), -1 / std::sqrt(1 + b * b), 0,
               b / std::sqrt(1 + b * b));
}

TEST(GetProjPlaneNormal, PlaneContainsTheProjectedLine) {
  // A turned and moved projector: points of its column 700 lie on the plane.
  Reconstructor r = idealProjector({-80, 10, 30});
  const double t = 0.2;
  r.proj->rotationMatrix =
      (cv::Mat_<float>(3, 3) << std::cos(t), 0, std::sin(t), 0, 1, 0, -std::sin(t), 0, std::cos(t));
  VirtualCamera cam;
  computeProjCenter(cam, *r.proj);
  const Point3D n = r.getProjPlaneNormal(700, 768, false);
  for (double row : {0.0, 200.0, 767.0}) {
    for (double depth : {0.5, 3.0}) {
      Point3D q{(700 - 512) / 1000.0 * depth, (row - 384) / 1000.0 * depth, depth};
      projToWorld(*r.proj, q);
      const Point3D& c = r.proj->position;
      EXPECT_NEAR(n.x * (q.x - c.x) + n.y * (q.y - c.y) + n.z * (q.z - c.z), 0, 1e-4);
    }
  }
}

}  // namespace slscan

/*
 * Checks the geometry helpers on vectors worked out by hand, then against the library's matrix
 * product. The pose tests build a projector from R and T alone; a test that reads its position
 * must run computeProjCenter first, while projToWorld needs only R and T. Expected points follow
 * from X = R^T (p - T), so projToWorld on whole-number input is compared with zero tolerance. The
 * bit-for-bit test runs one shared list of points through each pose, and the ray tests cover
 * ordinary crossings and the smallest denominator allowed.
 */
#include "triangulation/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <opencv2/calib3d.hpp>
#include <random>
#include <string>
#include <vector>

#include "simulation/virtual_rig.h"
#include "tests/support/library_product.h"

namespace slscan {

namespace {

// The flag true makes each Mat copy its data. Without it the Mats would point into r and t, which
// are often temporaries that end with the call. The copies are CV_32FC1, the type projToWorld
// insists on.
VirtualCamera projectorAt(const cv::Matx33f& r, const cv::Vec3f& t) {
  VirtualCamera proj;
  proj.rotationMatrix = cv::Mat(r, true);
  proj.translationVector = cv::Mat(t, true);
  return proj;
}

void expectPoint(const Point3D& p, double x, double y, double z, double tolerance) {
  EXPECT_NEAR(p.x, x, tolerance);
  EXPECT_NEAR(p.y, y, tolerance);
  EXPECT_NEAR(p.z, z, tolerance);
}

}  // namespace

TEST(NormalizeVector, UnitLengthAndTheGuard) {
  struct Case {
    Point3D in;
    Point3D out;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The second vector is 1e-7 long, so it is divided by 1e-6 and comes out 0.1 long, not 1. Zero
  // is divided by the same guard and stays zero.
  for (const Case& c : {Case{{3, 4, 0}, {0.6, 0.8, 0}}, Case{{0.0000001, 0, 0}, {0.1, 0, 0}},
                        Case{{0, 0, 0}, {0, 0, 0}}, Case{{0, -2, 0}, {0, -1, 0}}}) {
    Point3D v = c.in;
    normalizeVector(v);
    expectPoint(v, c.out.x, c.out.y, c.out.z, 1e-12);
  }
  // A length that is not a number uses the guard as well: (x, NaN, 0) / 1e-6.
  Point3D v{1e-7, nan, 0};
  normalizeVector(v);
  EXPECT_NEAR(v.x, 0.1, 1e-12);
}

TEST(ComputeProjCenter, ProjectorBesideTheCamera) {
  VirtualCamera cam;
  cam.position = {5, 5, 5};
  VirtualCamera proj = projectorAt(cv::Matx33f::eye(), {-100, 0, 0});
  computeProjCenter(cam, proj);
  expectPoint(cam.position, 0, 0, 0, 0);
  expectPoint(proj.position, 100, 0, 0, 1e-5);

  // R^T (0 - T) with T = (-100, 0, 0) is exactly (100, 0, 0) in float, hence the zero tolerance.
  // The position above comes out of a linear solver and is allowed a small error.
  Point3D origin{0, 0, 0};
  projToWorld(proj, origin);
  expectPoint(origin, 100, 0, 0, 0);
  Point3D ahead{0, 0, 1};
  projToWorld(proj, ahead);
  expectPoint(ahead, 100, 0, 1, 0);
}

TEST(ComputeProjCenter, ProjectorTurnedAboutY) {
  VirtualCamera cam;
  // This R maps world -x onto the projector's z axis. The centre is -R^T T = (200, 0, 0), so the
  // point one unit ahead of the projector lies at x = 199.
  VirtualCamera proj = projectorAt(cv::Matx33f(0, 0, 1, 0, 1, 0, -1, 0, 0), {0, 0, 200});
  computeProjCenter(cam, proj);
  expectPoint(proj.position, 200, 0, 0, 1e-4);
  Point3D ahead{0, 0, 1};
  projToWorld(proj, ahead);
  expectPoint(ahead, 199, 0, 0, 0);
}

TEST(ProjToWorld, InvertsThePoseInSinglePrecision) {
  const double a = 0.3;
  const cv::Matx33f r(std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a));
  const VirtualCamera proj = projectorAt(r, {12.5f, -3, 40});
  Point3D p{0.1, 0.2, 1.3};
  projToWorld(proj, p);
  // Back into projector coordinates: R * X + T gives the input again.
  const cv::Vec3d x(p.x, p.y, p.z);
  const cv::Vec3d back = cv::Matx33d(r) * x + cv::Vec3d(12.5, -3, 40);
  EXPECT_NEAR(back[0], 0.1, 1e-5);
  EXPECT_NEAR(back[1], 0.2, 1e-5);
  EXPECT_NEAR(back[2], 1.3, 1e-5);
  // The result carries float rounding.
  EXPECT_EQ(p.x, static_cast<double>(static_cast<float>(p.x)));
  EXPECT_EQ(p.z, static_cast<double>(static_cast<float>(p.z)));
}

TEST(ProjToWorld, EqualsTheLibraryProductBitForBit) {
  struct Pose {
    std::string name;
    cv::Matx33f r;
    cv::Vec3f t;
  };
  std::vector<Pose> poses = {{"identity", cv::Matx33f::eye(), {-100, 0, 0}}};
  for (const char* preset : {"oblique", "horizontal"}) {
    const VirtualRig rig = makeRig(preset);
    poses.push_back({preset, cv::Matx33f(rig.rotation), cv::Vec3f(rig.translation)});
  }
  // A real rig: 640 mm baseline, turned by a few degrees towards the camera.
  cv::Matx33d turned;
  cv::Rodrigues(cv::Vec3d(0.021, -0.087, 0.013), turned);
  poses.push_back({"real size", cv::Matx33f(turned), {-638.7f, 21.3f, 35.9f}});

  // Points as the plane normals use them, normalized projector coordinates at
  // z = 1, and points at a scan's distance.
  std::vector<Point3D> points = {{0, 0, 0}, {0, 0, 1}, {0.5, -0.375, 1}, {120.25, -80, 2700}};
  // The fixed seed repeats the same engine output on each run, so a reported point can be found
  // again.
  std::mt19937 random(5);
  std::uniform_real_distribution<double> across(-0.8, 0.8);
  for (int i = 0; i < 500; ++i) points.push_back({across(random), across(random), 1});
  for (int i = 0; i < 100; ++i) {
    points.push_back({1000 * across(random), 1000 * across(random), 2700 + 500 * across(random)});
  }

  for (const Pose& pose : poses) {
    const VirtualCamera proj = projectorAt(pose.r, pose.t);
    int differing = 0;
    for (const Point3D& point : points) {
      Point3D ours = point;
      projToWorld(proj, ours);
      const Point3D library = projToWorldByGemm(proj, point);
      // Exact comparison on purpose: a tolerance would hide a change in the order of rounding,
      // which is what this test guards.
      if (ours.x != library.x || ours.y != library.y || ours.z != library.z) {
        // The increment sits in the condition, so differences beyond the third are still counted
        // for the final check but no longer printed.
        if (++differing <= 3) {
          ADD_FAILURE() << pose.name << ": (" << point.x << ", " << point.y << ", " << point.z
                        << ") gives (" << ours.x << ", " << ours.y << ", " << ours.z
                        << "), the library (" << library.x << ", " << library.y << ", " << library.z
                        << ")";
        }
      }
    }
    EXPECT_EQ(differing, 0) << pose.name << ", of " << points.size() << " points";
  }
}

TEST(IntersectRayPlane, MeetsThePlane) {
  // Here n . (planePoint - o) = 2 and n . d = 1, so t = 2 and the ray reaches (2, 2, 0).
  expectPoint(intersectRayPlane({1, 0, 0}, {2, 0, 0}, {1, 1, 0}, {0, 0, 0}), 2, 2, 0, 1e-12);
  // The sign of the normal does not matter.
  expectPoint(intersectRayPlane({-1, 0, 0}, {2, 0, 0}, {1, 1, 0}, {0, 0, 0}), 2, 2, 0, 1e-12);
  // A point behind the origin is returned as it is.
  expectPoint(intersectRayPlane({0, 0, 2}, {0, 0, -3}, {0, 1, 1}, {1, 0, 0}), 1, -3, -3, 1e-12);
}

TEST(IntersectRayPlane, ParallelRayUsesGuard) {
  // The numerator is 1 and n . d is 0, which the guard replaces by 1e-6: t = 1e6 along x.
  expectPoint(intersectRayPlane({0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}), 1000000, 0, 0, 1e-6);
}

TEST(IntersectRayPlane, SlightlyNegativeDenominatorKeepsItsSign) {
  // n . d = -1e-9 is widened to -1e-6, so t = -1e6 and z = -1e6 * -1e-9 = 0.001. Losing the sign
  // would throw the point to the opposite side.
  expectPoint(intersectRayPlane({0, 0, 1}, {0, 0, 1}, {1, 0, -0.000000001}, {0, 0, 0}), -1000000, 0,
              0.001, 1e-6);
}

}  // namespace slscan

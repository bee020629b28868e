#include "simulation/scene.h"

#include <gtest/gtest.h>

#include "simulation/virtual_rig.h"

namespace slscan {

namespace {

// Rays over the whole camera view: every one meets a surface, the hit lies on
// its surface, a point moved off along the normal is that far from the scene,
// and every colour channel is bright enough for the decoder's black threshold.
TEST(Scene, HitsLieOnTheirSurfacesWithBrightColours) {
  const VirtualRig rig = makeRig("oblique", {160, 120}, {128, 96});
  int hitsPerSurface[4] = {0, 0, 0, 0};
  for (int y = 0; y < rig.camera.height; y += 3) {
    for (int x = 0; x < rig.camera.width; x += 3) {
      SurfaceHit hit;
      ASSERT_TRUE(
          rig.scene.intersect({0, 0, 0}, rig.camera.rayThrough(cv::Point2d(x, y)), 0, 1e300, &hit));
      ++hitsPerSurface[static_cast<int>(hit.surface)];
      EXPECT_LT(rig.scene.distanceToSurface(hit.point), 1e-9);
      EXPECT_NEAR(cv::norm(hit.normal), 1, 1e-12);
      EXPECT_LT(hit.normal[2], 0) << "normals face the camera";
      const double moved = rig.scene.distanceToSurface(hit.point + 0.5 * hit.normal);
      EXPECT_NEAR(moved, 0.5, 1e-9);
      const cv::Vec3d colour = rig.scene.reflectance(hit);
      for (int c = 0; c < 3; ++c) {
        EXPECT_GE(colour[c], 0.45);
        EXPECT_LE(colour[c], 1.0);
      }
    }
  }
  EXPECT_EQ(hitsPerSurface[0], 0);
  for (int surface = 1; surface <= 3; ++surface) EXPECT_GT(hitsPerSurface[surface], 50);
}

TEST(Scene, NearestSurfaceWinsAndRangeLimitsTheSearch) {
  const Scene scene = defaultScene();
  const cv::Vec3d towardsSphere = scene.sphere.centre;  // from the camera through the centre
  SurfaceHit hit;
  ASSERT_TRUE(scene.intersect({0, 0, 0}, towardsSphere, 0, 1e300, &hit));
  EXPECT_EQ(hit.surface, Surface::sphere);
  EXPECT_NEAR(cv::norm(hit.point), cv::norm(scene.sphere.centre) - scene.sphere.radius, 1e-9);
  // Starting beyond the sphere's far side, the back plane is next.
  ASSERT_TRUE(scene.intersect({0, 0, 0}, towardsSphere, 1.15, 1e300, &hit));
  EXPECT_EQ(hit.surface, Surface::backPlane);
  EXPECT_FALSE(scene.intersect({0, 0, 0}, towardsSphere, 0, 0.5, &hit));
}

}  // namespace

}  // namespace slscan

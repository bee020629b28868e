#include "reconstruction/cloud_computation.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fixtures/synthetic_scan.h"
#include "tests/support/capture.h"

namespace slscan {

namespace {

constexpr const char* kSampleLine =
    "[0.161161, 0.165411] [0.197484, 0.328394] [0.13333, 0.448631] [0.177852, 0.619546] "
    "[0.089255, 0.982548] [0.387783, 0.0431482] [0.240406, 0.240701] [0.384959, 0.457569] "
    "[0.228705, 0.637817]\n";

// The percentages a run shows, in order, from its console text.
std::vector<int> shownPercents(const std::string& text) {
  std::vector<int> percents;
  const std::string marker = "Computing 3D Cloud ";
  for (std::size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + 1)) {
    percents.push_back(std::stoi(text.substr(at + marker.size())));
  }
  return percents;
}

}  // namespace

TEST(NextRandom, FirstValuesAndStates) {
  randomState = 7564231;
  EXPECT_NEAR(nextRandom(), 0.805803, 1e-6);
  EXPECT_EQ(randomState, 469662429573441u);
  EXPECT_NEAR(nextRandom(), 0.827053, 1e-6);
  EXPECT_EQ(randomState, 15442815797628100471u);  // the product wrapped
}

TEST(GenerateJitterSamples, OneSampleInEachCellOfTheDivision) {
  randomState = 7564231;
  std::array<Point2D, kJitterSamples> samples;
  generateJitterSamples(samples);
  EXPECT_NEAR(samples[0].x, 0.805803 / 5, 1e-6);
  EXPECT_NEAR(samples[0].y, 0.827053 / 5, 1e-6);
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      EXPECT_GE(samples[i * 5 + j].x, i / 5.0);
      EXPECT_LT(samples[i * 5 + j].x, (i + 1) / 5.0);
      EXPECT_GE(samples[i * 5 + j].y, j / 5.0);
      EXPECT_LT(samples[i * 5 + j].y, (j + 1) / 5.0);
    }
  }
  EXPECT_NE(randomState, 7564231u);
}

TEST(CloudProgressPercent, FollowsTheColumnOrder) {
  EXPECT_EQ(cloudProgressPercent(15, 1199, 1600, 1200), 0);
  EXPECT_EQ(cloudProgressPercent(16, 0, 1600, 1200), 1);
  EXPECT_EQ(cloudProgressPercent(1599, 1199, 1600, 1200), 99);
  EXPECT_EQ(cloudProgressPercent(3, 7, 10, 10), 37);
}

TEST(CombinePlanePoints, WeighsEachPlaneByItsAngleToTheRay) {
  const Point3D pc{1, 2, 3};
  const Point3D pr{3, 6, 9};
  const Point3D ray{0, 0, -2};
  // Both planes at the same angle to the ray: the plain mean.
  Point3D p = combinePlanePoints(pc, {0.6, 0, 0.8}, pr, {0, -0.6, -0.8}, ray);
  EXPECT_NEAR(p.x, 2, 1e-12);
  EXPECT_NEAR(p.z, 6, 1e-12);
  // A row plane that contains the ray has no say.
  p = combinePlanePoints(pc, {0.6, 0, 0.8}, pr, {0, 1, 0}, ray);
  EXPECT_NEAR(p.y, 2, 1e-12);
  // Weights 0.64 and 0.36 of (n . ray / |ray|)^2.
  p = combinePlanePoints(pc, {0, 0.6, 0.8}, pr, {0.8, 0, 0.6}, ray);
  EXPECT_NEAR(p.x, (0.64 * 1 + 0.36 * 3) / 1.0, 1e-12);
  // Both planes contain the ray: the mean again.
  p = combinePlanePoints(pc, {1, 0, 0}, pr, {0, 1, 0}, ray);
  EXPECT_NEAR(p.z, 6, 1e-12);
}

TEST(ComputeCloud, NothingLitPrintsTheSamplesAndTheFinalLine) {
  const SyntheticRig rig = obliqueRig();
  Reconstructor r = preparedReconstructor(rig, renderScan(rig));
  r.decoded.width = rig.camWidth;
  r.decoded.height = rig.camHeight;
  r.decoded.mask.assign(rig.camWidth * rig.camHeight, 0);
  r.decoded.decodedCols.assign(rig.camWidth * rig.camHeight, 0);
  r.decoded.decodedRows.assign(rig.camWidth * rig.camHeight, 0);
  randomState = 7564231;
  CapturedOutput out;
  r.computeCloud();
  EXPECT_EQ(out.text(), std::string(kSampleLine) + "\nComputing 3D Cloud  100%\n");
  ASSERT_TRUE(r.camPointCloud);
  EXPECT_EQ(r.camPointCloud->width, rig.camWidth);
  EXPECT_EQ(r.camPointCloud->formatXYZRGB(), "");
}

TEST(ComputeCloud, ProgressShowsEachPercentOnceInOrder) {
  const SyntheticRig rig = obliqueRig();
  Reconstructor r = preparedReconstructor(rig, renderScan(rig));
  CapturedOutput out;
  r.computeShadows();
  r.decodePatterns();
  r.computeCloud();
  // Expected: the distinct non-zero percents of the lit pixels, in visiting order.
  std::vector<int> expected;
  for (int x = 0; x < rig.camWidth; ++x) {
    for (int y = 0; y < rig.camHeight; ++y) {
      if (r.decoded.mask[y * rig.camWidth + x] == 0) continue;
      const int p = cloudProgressPercent(x, y, rig.camWidth, rig.camHeight);
      if (p != (expected.empty() ? 0 : expected.back())) expected.push_back(p);
    }
  }
  expected.push_back(100);
  EXPECT_EQ(shownPercents(out.text()), expected);
  EXPECT_GT(expected.size(), 30u);
  EXPECT_EQ(out.text().substr(out.text().size() - 26), "\nComputing 3D Cloud  100%\n");
}

// Triangulates a rendered plane and checks every point against the pixel's
// true surface point.
void expectPointsOnThePlane(const SyntheticRig& rig) {
  const SyntheticScan scan = renderScan(rig);
  Reconstructor r = preparedReconstructor(rig, scan);
  randomState = 7564231;  // the jitter of a fresh process
  CapturedOutput out;
  r.computeShadows();
  r.decodePatterns();
  r.computeCloud();
  const double tolerance = depthTolerance(rig);
  int points = 0;
  double worst = 0;
  for (int x = 0; x < rig.camWidth; ++x) {
    for (int y = 0; y < rig.camHeight; ++y) {
      Point3D p;
      Color c;
      const bool stored = r.camPointCloud->getPoint(x, y, &p, &c);
      ASSERT_EQ(stored, scan.projCol.at<int>(y, x) >= 0) << x << ", " << y;
      if (!stored) continue;
      ++points;
      // On the camera ray of the pixel, at the plane's depth.
      const double z = rig.planeDepth;
      worst = std::max(worst, std::fabs(p.z - z));
      EXPECT_NEAR(p.z, z, tolerance) << x << ", " << y;
      EXPECT_NEAR(p.x, (x - rig.camCx) / rig.camF * p.z, p.z / rig.camF);
      EXPECT_NEAR(p.y, (y - rig.camCy) / rig.camF * p.z, p.z / rig.camF);
      const cv::Vec3b expected = litColor(rig, x, y);
      EXPECT_EQ(c.blue, expected[0]);
      EXPECT_EQ(c.green, expected[1]);
      EXPECT_EQ(c.red, expected[2]);
    }
  }
  EXPECT_GT(points, 1000);
  std::cerr << "worst depth error " << worst << " mm of " << tolerance << " allowed\n";
}

TEST(ComputeCloud, ObliquePoseGivesThePlane) { expectPointsOnThePlane(obliqueRig()); }

// The row planes contain the camera centre: a plain mean of the two plane
// points would put every point at half its depth.
TEST(ComputeCloud, HorizontalPoseGivesThePlane) { expectPointsOnThePlane(horizontalRig()); }

}  // namespace slscan

/*
 * Checks how a reconstructed cloud is measured against the rig's analytic scene: reading the cloud
 * file, computing distances to the surfaces, and printing the figures as text. The first test runs
 * the whole path, from rendered truth through a written file to the evaluation. The others feed
 * hand-made points, text or figures to one step, so that each expected value can be worked out on
 * paper.
 */
#include "simulation/evaluation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "simulation/ground_truth.h"
#include "simulation/virtual_rig.h"
#include "tests/support/test_support.h"

namespace slscan {

namespace {

// Nine significant digits are enough to bring any float back unchanged, so the text adds no error
// to the truth points.
std::string cloudLine(const cv::Vec3d& p, bool withColour) {
  char line[128];
  if (withColour) {
    std::snprintf(line, sizeof line, "%.9g %.9g %.9g 200 180 90\n", p[0], p[1], p[2]);
  } else {
    std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", p[0], p[1], p[2]);
  }
  return line;
}

// The true points of the lit pixels, written as a cloud and read back, are the
// perfect cloud: no distance, every lit pixel present.
TEST(EvaluateCloud, GroundTruthIsPerfect) {
  const VirtualRig rig = makeRig("horizontal", {120, 90}, {64, 48});
  const GroundTruth truth = computeGroundTruth(rig);
  std::string text;
  for (std::size_t i = 0; i < truth.lit.size(); ++i) {
    // Alternating by pixel index mixes lines with and without colour in one file.
    if (truth.lit[i]) text += cloudLine(cv::Vec3d(truth.points[i]), i % 2 == 0);
  }
  TempFolder folder;
  writeFile(folder.file("cloud.xyzrgb"), text);
  std::vector<cv::Vec3d> points;
  ASSERT_EQ(readCloudFile(folder.file("cloud.xyzrgb"), &points), "");
  const CloudEvaluation e = evaluateCloud(rig.scene, points, truth.numOfLitPixels());
  // A floor of 3600 points keeps a nearly empty truth from passing as perfect.
  EXPECT_GT(e.numOfPoints, 120u * 90 / 3);
  EXPECT_EQ(e.numOfPoints, truth.numOfLitPixels());
  EXPECT_DOUBLE_EQ(e.completenessPercent, 100);
  EXPECT_LT(e.percentile95Mm, 1e-4);  // float rounding of the points
  EXPECT_LT(e.rmsMm, 1e-4);
  EXPECT_EQ(e.beyond5MmPercent, 0);
}

// Points moved off the surfaces by known amounts give back those amounts.
TEST(EvaluateCloud, DistancesAreToTheNearestSurface) {
  const Scene scene = defaultScene();
  const cv::Vec3d up(0, -1, 0);
  const cv::Vec3d sphereTop = scene.sphere.centre + scene.sphere.radius * up;
  const cv::Vec3d planeCorner = scene.backPlane.point + cv::Vec3d(-250, 180, 0);
  // The shift in x and y alone may leave a tilted plane, so the part along the normal is taken
  // out. This needs a normal of length one.
  const cv::Vec3d onPlane =
      planeCorner -
      scene.backPlane.normal * scene.backPlane.normal.dot(planeCorner - scene.backPlane.point);
  const std::vector<cv::Vec3d> points = {
      sphereTop + 1.0 * up,                    // 1 mm above the sphere
      scene.sphere.centre + 2.0 * up,          // inside: radius - 2 from its surface
      onPlane + 3.0 * scene.backPlane.normal,  // 3 mm in front of the plane
      onPlane - 8.0 * scene.backPlane.normal,  // 8 mm behind it
  };
  const CloudEvaluation e = evaluateCloud(scene, points, 8);
  const double radiusLess2 = scene.sphere.radius - 2;
  EXPECT_EQ(e.numOfPoints, 4u);
  EXPECT_DOUBLE_EQ(e.completenessPercent, 50);
  // Sorted, the distances are 1, 3, 8 and radius - 2, so the median is the mean of the middle two,
  // 5.5. This holds only while the sphere's radius is at least 10 mm.
  EXPECT_NEAR(e.medianMm, (3 + 8) / 2.0, 1e-9);
  EXPECT_NEAR(e.rmsMm, std::sqrt((1 + radiusLess2 * radiusLess2 + 9 + 64) / 4), 1e-9);
  EXPECT_NEAR(e.percentile95Mm, radiusLess2, 1e-9);
  EXPECT_DOUBLE_EQ(e.beyond1MmPercent, 75);  // exactly 1 mm is not beyond
  EXPECT_DOUBLE_EQ(e.beyond5MmPercent, 50);

  // A point that is not finite counts as infinitely far, so it raises the error figures instead of
  // dropping out.
  const CloudEvaluation far = evaluateCloud(scene, {cv::Vec3d(0, 0, NAN)}, 8);
  EXPECT_TRUE(std::isinf(far.medianMm));
  EXPECT_DOUBLE_EQ(far.beyond1MmPercent, 100);
  EXPECT_DOUBLE_EQ(far.beyond5MmPercent, 100);
  // An empty cloud has no median; NaN fails every bound it is compared with, where 0 would look
  // perfect.
  const CloudEvaluation none = evaluateCloud(scene, {}, 8);
  EXPECT_EQ(none.completenessPercent, 0);
  EXPECT_TRUE(std::isnan(none.medianMm));
}

TEST(ReadCloudFile, AcceptsThreeOrSixNumbersAndNamesTheBadLine) {
  TempFolder folder;
  const std::string path = folder.file("c.xyzrgb");
  // Covers colours, which are dropped, a blank line, an exponent and a Windows line end.
  writeFile(path, "1 2 3 255 0 7\n\n4.5 -6e2 7\r\n");
  std::vector<cv::Vec3d> points;
  ASSERT_EQ(readCloudFile(path, &points), "");
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1], cv::Vec3d(4.5, -600, 7));

  // Blank lines still count: in the third case the bad line is the file's third.
  const std::pair<std::string, std::string> bad[] = {
      {"1 2 3\n1 2\n", "line 2"},
      {"1 2 3 4\n", "line 1"},
      {"1 2 3\n\n1 2 x\n", "line 3"},
      {"1 2 3 4 5 6 7\n", "line 1"},
  };
  for (const auto& [content, where] : bad) {
    writeFile(path, content);
    // The marker point must survive even where good lines come before the bad one.
    points = {cv::Vec3d(9, 9, 9)};
    const std::string error = readCloudFile(path, &points);
    EXPECT_NE(error.find(path + ", " + where + ":"), std::string::npos) << error;
    EXPECT_EQ(points.size(), 1u) << "a failed read changes nothing";
  }
  EXPECT_EQ(readCloudFile(folder.file("none"), &points), "cannot open " + folder.file("none"));
}

TEST(FormatEvaluation, OneNameAndValuePerLine) {
  CloudEvaluation e;
  // Seven digits show that counts are printed whole, not rounded to six digits as 1.23457e+06.
  e.numOfPoints = 1234567;
  e.numOfLitPixels = 1500000;
  e.completenessPercent = 82.3045;
  e.medianMm = 0.61;
  e.rmsMm = 1.02;
  e.percentile95Mm = 1.9;
  e.beyond1MmPercent = 12.5;
  e.beyond5MmPercent = 0;
  EXPECT_EQ(formatEvaluation(e),
            "points: 1234567\nlit_pixels: 1500000\ncompleteness_percent: 82.3045\n"
            "median_mm: 0.61\nrms_mm: 1.02\np95_mm: 1.9\nbeyond_1mm_percent: 12.5\n"
            "beyond_5mm_percent: 0\n");
}

}  // namespace

}  // namespace slscan

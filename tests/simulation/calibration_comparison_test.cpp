// Judging a calibration against the rig's truth: known errors must come back
// as themselves.

#include "simulation/calibration_comparison.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <opencv2/calib3d.hpp>

#include "simulation/ground_truth.h"
#include "simulation/work_folder.h"
#include "tests/support/test_support.h"

namespace slscan {

namespace {

// These tests check that comparing a calibration estimate with a rig's truth reports errors of
// known size, and that calibration files are read completely or refused. A rig is built, altered
// in a known way, usually sent through its files, and compared with the unaltered one. Expected
// figures are worked out independently of the comparison, from the alteration itself or from
// per-pixel ground truth. The remaining tests cover the ray midpoint and the messages for unusable
// files.
VirtualRig ownLensRig(cv::Size cameraSize = {320, 240}, cv::Size projectorSize = {256, 192}) {
  VirtualRig rig = makeRig("oblique", cameraSize, projectorSize);
  giveOwnLenses(&rig);
  return rig;
}

// Writes a rig's calibration files and reads them back as an estimate.
VirtualRig throughFiles(const VirtualRig& rig) {
  TempFolder folder;
  EXPECT_EQ(writeCalibrationFiles(folder.path(), rig), "");
  VirtualRig estimate = rig;
  // Lens values left over from the copy would hide a file that was never read, so both lenses
  // start from their defaults.
  estimate.camera = estimate.projector = PinholeLens();
  EXPECT_EQ(readCalibrationFiles(folder.path(), &estimate), "");
  return estimate;
}

TEST(CompareCalibration, TheTruthHasNoError) {
  const VirtualRig truth = ownLensRig();
  const VirtualRig estimate = throughFiles(truth);
  EXPECT_EQ(estimate.projector.k3, truth.projector.k3) << "proj_distortion.txt is read";
  const CalibrationComparison c = compareCalibration(truth, estimate, 4);
  for (double error : {c.cameraFx, c.cameraFy, c.cameraCx, c.cameraCy, c.projectorFx, c.projectorFy,
                       c.projectorCx, c.projectorCy, c.rotationDeg, c.translationMm}) {
    // Exact zero, with no tolerance: a single digit lost on the way through the files would fail
    // here.
    EXPECT_EQ(error, 0);
  }
  // Every lit sample of a 320 x 240 camera at a step of 4: about a third.
  EXPECT_GT(c.numOfPoints, 80u * 60 / 3);
  // Intersecting rays involves rounding even for identical calibrations, so this figure gets a
  // tolerance where the parameters get none.
  EXPECT_LT(c.triangulationP95Mm, 1e-9);
}

// One perturbation per case, and the figure it must show.
TEST(CompareCalibration, KnownErrorsComeBackAsThemselves) {
  const VirtualRig truth = ownLensRig();
  // Length of the baseline in mm; an error of 1 mm is 100 / baseline percent of it, so 0.5 % for a
  // baseline of 200 mm.
  const double baseline = cv::norm(truth.translation);
  cv::Matx33d turn;
  // Rodrigues turns an axis times an angle in radians into a matrix, here 0.1 degrees about y.
  // Multiplied from the left, it is exactly the rotation between truth and estimate, whatever the
  // rig's own rotation.
  cv::Rodrigues(cv::Vec3d(0, 0.1 * CV_PI / 180, 0), turn);
  const struct {
    const char* name;
    std::function<void(VirtualRig*)> perturb;
    std::function<double(const CalibrationComparison&)> figure;
    // Signed, estimate minus truth: a factor of 0.995 gives -0.5 %. The translation shift (0, 0.6,
    // 0.8) has length sqrt(0.36 + 0.64) = 1 mm.
    double expected;
  } cases[] = {
      {"camera fx +1 %", [](VirtualRig* r) { r->camera.fx *= 1.01; },
       [](const CalibrationComparison& c) { return c.cameraFxPercent; }, 1.0},
      {"camera cy +2 px", [](VirtualRig* r) { r->camera.cy += 2; },
       [](const CalibrationComparison& c) { return c.cameraCy; }, 2.0},
      {"projector fy -0.5 %", [](VirtualRig* r) { r->projector.fy *= 0.995; },
       [](const CalibrationComparison& c) { return c.projectorFyPercent; }, -0.5},
      {"projector cx -3 px", [](VirtualRig* r) { r->projector.cx -= 3; },
       [](const CalibrationComparison& c) { return c.projectorCx; }, -3.0},
      {"rotation 0.1 deg", [&](VirtualRig* r) { r->rotation = turn * r->rotation; },
       [](const CalibrationComparison& c) { return c.rotationDeg; }, 0.1},
      {"translation 1 mm", [](VirtualRig* r) { r->translation += cv::Vec3d(0, 0.6, 0.8); },
       [](const CalibrationComparison& c) { return c.translationMm; }, 1.0},
      {"translation 1 mm in %", [](VirtualRig* r) { r->translation += cv::Vec3d(0, 0.6, 0.8); },
       [](const CalibrationComparison& c) { return c.translationPercent; }, 100 / baseline},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps the perturbations from adding up.
    VirtualRig perturbed = truth;
    c.perturb(&perturbed);
    roundCalibrationToFloat(&perturbed);
    const CalibrationComparison comparison = compareCalibration(truth, throughFiles(perturbed), 8);
    // Single precision of the files: a relative 1e-7 of the values.
    EXPECT_NEAR(c.figure(comparison), c.expected, 1e-4 * std::abs(c.expected)) << c.name;
    // The parameter figures alone could be right while the points were triangulated with the
    // truth; a moved median shows that the estimate is used.
    EXPECT_GT(comparison.triangulationMedianMm, 1e-3) << c.name << " moves the points";
  }
}

// A baseline 1 % too long makes the whole triangulated scene 1 % larger about
// the camera centre (the pixels stay, every length scales): each point's error
// is 1 % of its distance from the camera. The reference comes from the
// rig's ground truth of every pixel, not from the comparison's sampling.
TEST(CompareCalibration, ALongerBaselineScalesTheScene) {
  const VirtualRig truth = ownLensRig({160, 120}, {128, 96});
  VirtualRig longer = truth;
  // Scaled in memory and not sent through files, so no single-precision rounding enters and the
  // percentage below can be held to 1e-9.
  longer.translation *= 1.01;
  // A step of 1 samples every pixel, which makes the count comparable with the ground truth's lit
  // pixels.
  const CalibrationComparison c = compareCalibration(truth, longer, 1);
  const GroundTruth pixels = computeGroundTruth(truth);
  std::vector<double> expected;
  for (std::size_t i = 0; i < pixels.lit.size(); ++i) {
    // For example, a point 900 mm from the camera must be off by 9 mm.
    if (pixels.lit[i]) expected.push_back(0.01 * cv::norm(cv::Vec3d(pixels.points[i])));
  }
  ASSERT_EQ(c.numOfPoints, expected.size());
  std::sort(expected.begin(), expected.end());
  const std::size_t n = expected.size();
  // An even count averages the two middle values: for n = 4, those at indices 1 and 2.
  const double median = n % 2 ? expected[n / 2] : (expected[n / 2 - 1] + expected[n / 2]) / 2;
  // The truth's points are single precision: 1e-4 mm at 900 mm, 1e-6 of it here.
  EXPECT_NEAR(c.triangulationMedianMm, median, 1e-5);
  // Nearest-rank percentile: for n = 30, 0.95 * 30 = 28.5 rounds up to rank 29, which is index 28.
  EXPECT_NEAR(c.triangulationP95Mm, expected[static_cast<std::size_t>(std::ceil(0.95 * n)) - 1],
              1e-5);
  EXPECT_NEAR(c.translationPercent, 1.0, 1e-9);
}

TEST(MidpointOfRays, MeetsCrossingRaysAndSplitsSkewOnes) {
  const struct {
    // Directions need not have unit length. In the first case the second ray reaches x = 0 after
    // 100 steps of (-1, 0, 10), at z = 1000. In the third, 0.1 s = 50 - 0.05 s gives s = 333.33
    // for both rays.
    cv::Vec3d o1, d1, o2, d2, expected;
  } cases[] = {
      {{0, 0, 0}, {0, 0, 1}, {100, 0, 0}, {-1, 0, 10}, {0, 0, 1000}},  // crossing
      {{0, 0, 0}, {1, 0, 0}, {0, 0, 2}, {0, 1, 0}, {0, 0, 1}},         // skew, 2 apart
      {{0, 0, 0},
       {0.1, 0.2, 1},
       {50, 0, 0},
       {-0.05, 0.2, 1},
       {33.3333333333, 66.6666666667, 333.333333333}},
  };
  for (const auto& c : cases) {
    const cv::Vec3d m = midpointOfRays(c.o1, c.d1, c.o2, c.d2);
    EXPECT_LT(cv::norm(m - c.expected), 1e-6) << m;
  }
}

TEST(ReadCalibrationFiles, NamesTheBrokenFileAndChangesNothing) {
  const VirtualRig rig = ownLensRig();
  const struct {
    const char* file;
    const char* content;
    // Matched as a part of the message. The value 1e99 fits a double but exceeds the
    // single-precision range, and must be refused like inf.
    const char* says;
  } cases[] = {
      {"cam_matrix.txt", "1900 0 800\n0 1900 600\n0 0\n",
       "cam_matrix.txt: it holds 8 numbers, not 9"},
      {"cam_distortion.txt", "0.1 x 0 0 0\n", "cam_distortion.txt: \"x\" is not a finite number"},
      {"proj_distortion.txt", "0 0 0 0 inf\n",
       "proj_distortion.txt: \"inf\" is not a finite number"},
      {"proj_trans_vectror.txt", "1 2 3 4\n", "proj_trans_vectror.txt: it holds 4 numbers, not 3"},
      {"proj_matrix.txt", "0 0 512\n0 1400 384\n0 0 1\n",
       "proj_matrix.txt: fx and fy must be positive"},
      {"proj_rotation_matrix.txt", "1e99 0 0 0 1 0 0 0 1\n", "\"1e99\" is not a finite number"},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    ASSERT_EQ(writeCalibrationFiles(folder.path(), rig), "");
    // Replaces one file of a valid set, so the error can only come from that file.
    writeFile(folder.file(c.file), c.content);
    VirtualRig estimate;
    // A marker value: if numbers were stored while later files were still unchecked, a broken
    // projector file would leave the camera's fx overwritten.
    estimate.camera.fx = 77;
    const std::string error = readCalibrationFiles(folder.path(), &estimate);
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(estimate.camera.fx, 77) << c.file;
  }
  TempFolder empty;
  VirtualRig estimate;
  EXPECT_NE(
      readCalibrationFiles(empty.path(), &estimate).find("cam_matrix.txt: it cannot be opened"),
      std::string::npos);
}

// Without proj_distortion.txt the camera's coefficients serve the projector.
TEST(ReadCalibrationFiles, ASharedLensHasOneFile) {
  const VirtualRig rig = makeRig("horizontal", {64, 48}, {32, 24});
  TempFolder folder;
  ASSERT_EQ(writeCalibrationFiles(folder.path(), rig), "");
  // Were the file present, the coefficients could come from it and the checks below would prove
  // nothing about the fallback.
  ASSERT_FALSE(fileExists(folder.file("proj_distortion.txt")));
  VirtualRig estimate;
  ASSERT_EQ(readCalibrationFiles(folder.path(), &estimate), "");
  EXPECT_EQ(estimate.projector.k1, rig.camera.k1);
  EXPECT_EQ(estimate.projector.p2, rig.camera.p2);
  // Only the distortion is shared; the focal length must still be the projector's own.
  EXPECT_EQ(estimate.projector.fx, rig.projector.fx);
}

}  // namespace

}  // namespace slscan

// The shared solve on synthetic corner sets: a board of 9 x 6 corners (30 mm
// squares) at known poses, projected through known camera and projector
// models with OpenCV's own projectPoints, pixel noise added; no images.
//
// Bounds: without noise the solve must return the models themselves (1e-3 px,
// 1e-4 degrees). With Gaussian noise of sigma 0.1 px on 54 corners in each of
// 12 views the solve's standard deviations come out near 1.1 px for a focal
// length (0.06 %) and 1.5 px for a principal point. Each estimate must lie
// within 4 of its own standard deviations of the truth (a fault in the solve
// or in the reported deviations shows either way) and within 0.3 % of f and
// 6 px for the principal point. R: a principal point 1.5 px off turns the
// device's axis by 1.5 / 1400 rad = 0.06 degrees, for each device: bound
// 0.2 degrees. T: the same turn moves the projector's centre, 700 mm away
// from the boards, by under 1 mm: bound 1.5 mm.

#include "calibration/stereo_calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <random>

#include "calibration/calibration_report.h"

namespace slscan {

namespace {

struct Lens {
  double fx, fy, cx, cy;
  double k1, k2, p1, p2, k3;
  cv::Mat matrix() const { return (cv::Mat_<double>(3, 3) << fx, 0, cx, 0, fy, cy, 0, 0, 1); }
  cv::Mat distortion() const { return (cv::Mat_<double>(1, 5) << k1, k2, p1, p2, k3); }
};

struct SyntheticRig {
  const char* name;
  Lens camera;
  Lens projector;
  cv::Vec3d projRotation;     // Rodrigues vector of R
  cv::Vec3d projTranslation;  // T, mm
  bool estimateK3;
};

const cv::Size kCamSize(1600, 1200);
const cv::Size kProjSize(1024, 768);

std::vector<cv::Point3f> boardPoints() {
  std::vector<cv::Point3f> points;
  for (int r = 0; r < 6; ++r) {
    for (int c = 0; c < 9; ++c) points.emplace_back(30.0f * c, 30.0f * r, 0.0f);
  }
  return points;
}

std::vector<cv::Point2f> project(const std::vector<cv::Point3f>& points, const cv::Matx33d& r,
                                 const cv::Vec3d& t, const Lens& lens, double noise,
                                 std::mt19937& random) {
  std::vector<cv::Point2f> pixels;
  cv::Vec3d rvec;
  cv::Rodrigues(r, rvec);
  cv::projectPoints(points, rvec, t, lens.matrix(), lens.distortion(), pixels);
  std::normal_distribution<float> gauss(0.0f, static_cast<float>(noise));
  for (auto& p : pixels) p += cv::Point2f(gauss(random), gauss(random));
  return pixels;
}

// Twelve board poses tilted up to 30 degrees both ways, 500 to 800 mm away,
// the board centred near the camera's axis; tiltScale 0 makes them all
// fronto-parallel.
std::vector<CalibrationView> makeViews(const SyntheticRig& rig, double noise, std::mt19937& random,
                                       double tiltScale = 1) {
  const std::vector<cv::Point3f> board = boardPoints();
  cv::Matx33d projR;
  cv::Rodrigues(rig.projRotation, projR);
  std::vector<CalibrationView> views;
  const double tilts[12][2] = {{0, 0},    {30, 0},   {-30, 0},   {0, 30},  {0, -30}, {20, 20},
                               {-20, 20}, {20, -20}, {-20, -20}, {10, 25}, {-25, 5}, {5, -15}};
  for (int i = 0; i < 12; ++i) {
    const double deg = CV_PI / 180;
    cv::Matx33d rx, ry;
    cv::Rodrigues(cv::Vec3d(tiltScale * tilts[i][0] * deg, 0, 0), rx);
    cv::Rodrigues(cv::Vec3d(0, tiltScale * tilts[i][1] * deg, 0), ry);
    const cv::Matx33d r = ry * rx;
    const double distance = 500 + 25 * i;
    // The board's centre (120, 75) on the axis, shifted a little per view.
    const cv::Vec3d centre(120, 75, 0);
    const cv::Vec3d t = cv::Vec3d(30.0 * (i % 3 - 1), 25.0 * (i % 2), distance) - r * centre;
    CalibrationView view;
    view.name = "view " + std::to_string(i);
    view.camBoardPoints = board;
    view.camPixels = project(board, r, t, rig.camera, noise, random);
    view.projBoardPoints = board;
    view.projCamPixels = view.camPixels;
    view.projPixels =
        project(board, projR * r, projR * t + rig.projTranslation, rig.projector, noise, random);
    view.cornersFound = static_cast<int>(board.size());
    views.push_back(view);
  }
  return views;
}

void expectLens(const DeviceCalibration& estimate, const Lens& truth, const char* device,
                bool exact = false) {
  SCOPED_TRACE(device);
  const cv::Mat& k = estimate.cameraMatrix;
  const double values[4] = {k.at<double>(0, 0), k.at<double>(1, 1), k.at<double>(0, 2),
                            k.at<double>(1, 2)};
  const double truths[4] = {truth.fx, truth.fy, truth.cx, truth.cy};
  const double absolute[4] = {0.003 * truth.fx, 0.003 * truth.fy, 6.0, 6.0};
  for (int i = 0; i < 4; ++i) {
    const double sd = estimate.stdDeviations.at<double>(i);
    EXPECT_GT(sd, 0.0) << "intrinsic " << i;
    if (exact) {
      EXPECT_NEAR(values[i], truths[i], 1e-3) << "intrinsic " << i;
      continue;
    }
    EXPECT_LT(std::fabs(values[i] - truths[i]), 4 * sd) << "intrinsic " << i;
    EXPECT_LT(std::fabs(values[i] - truths[i]), absolute[i]) << "intrinsic " << i;
  }
  EXPECT_NEAR(estimate.distortion.at<double>(0), truth.k1, 0.01);
}

void expectPose(const StereoCalibration& result, const SyntheticRig& rig, bool exact = false) {
  cv::Matx33d truthR;
  cv::Rodrigues(rig.projRotation, truthR);
  const cv::Matx33d difference = cv::Matx33d(result.rotation) * truthR.t();
  cv::Vec3d angle;
  cv::Rodrigues(difference, angle);
  EXPECT_LT(cv::norm(angle) * 180 / CV_PI, exact ? 1e-4 : 0.2);
  EXPECT_LT(cv::norm(cv::Vec3d(result.translation) - rig.projTranslation), exact ? 1e-3 : 1.5);
}

const SyntheticRig kRigs[] = {
    {"similar lenses",
     {1900, 1900, 800, 600, -0.05, 0.02, 1e-4, -2e-4, 0},
     {1400, 1400, 512, 384, -0.03, 0.01, 2e-4, 1e-4, 0},
     {0.05, -0.3, 0.02},
     {230, -160, 20},
     false},
    // A projector whose principal point lies below its image, as with a
    // projector that throws upwards, and a lens of its own.
    {"offset projector",
     {1850, 1860, 790, 610, -0.1, 0.08, -3e-4, 2e-4, 0},
     {1450, 1452, 500, 860, 0.04, -0.06, 5e-4, -4e-4, 0},
     {-0.1, 0.25, -0.03},
     {-250, 40, 60},
     false},
    {"k3 estimated",
     {1900, 1905, 805, 595, -0.08, 0.05, 0, 0, -0.02},
     {1400, 1398, 520, 380, -0.02, 0.03, 0, 0, 0.01},
     {0.0, -0.35, 0.0},
     {260, 0, 0},
     true},
};

class SyntheticSolve : public ::testing::TestWithParam<SyntheticRig> {};

TEST_P(SyntheticSolve, RecoversIntrinsicsAndPose) {
  const SyntheticRig& rig = GetParam();
  for (const auto& [noise, joint] :
       {std::pair{0.0, false}, {0.1, false}, {0.0, true}, {0.1, true}}) {
    SCOPED_TRACE(::testing::Message() << "noise " << noise << (joint ? ", joint" : ""));
    const bool exact = noise == 0;
    std::mt19937 random(7);
    const std::vector<CalibrationView> views = makeViews(rig, noise, random);
    const StereoCalibration result =
        calibrateStereo(views, {rig.estimateK3, kCamSize, kProjSize, joint});
    ASSERT_EQ(result.failure, "");
    if (joint) {
      EXPECT_GE(result.jointRms, 0.0) << "the refinement was kept";
      EXPECT_LE(result.jointRms, result.stereoRms);
    } else {
      EXPECT_LT(result.jointRms, 0.0);
    }
    expectLens(result.camera, rig.camera, "camera", exact);
    expectLens(result.projector, rig.projector, "projector", exact);
    expectPose(result, rig, exact);
    // Noise of 0.1 px per axis: an RMS over both axes of about 0.14 px.
    const double rmsBound = exact ? 1e-3 : 0.2;
    EXPECT_LT(result.camera.rms, rmsBound);
    EXPECT_LT(result.projector.rms, rmsBound);
    EXPECT_LT(result.stereoRms, rmsBound);
    EXPECT_EQ(result.usedViews.size(), views.size());
    EXPECT_TRUE(result.leftOutViews.empty());
    if (!rig.estimateK3) {
      EXPECT_EQ(result.camera.distortion.at<double>(4), 0.0);
      EXPECT_EQ(result.projector.distortion.at<double>(4), 0.0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rigs, SyntheticSolve, ::testing::ValuesIn(kRigs), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

TEST(CalibrateStereo, LeavesOutAViewFarWorseThanTheOthersAndSolvesAgain) {
  const SyntheticRig& rig = kRigs[0];
  std::mt19937 random(11);
  std::vector<CalibrationView> views = makeViews(rig, 0.1, random);
  // View 4's projector points 3 px off at random: a board that moved.
  std::normal_distribution<float> gauss(0.0f, 3.0f);
  for (auto& p : views[4].projPixels) p += cv::Point2f(gauss(random), gauss(random));
  const StereoCalibration result = calibrateStereo(views, {false, kCamSize, kProjSize});
  ASSERT_EQ(result.failure, "");
  EXPECT_EQ(result.leftOutViews, std::vector<int>{4});
  EXPECT_EQ(result.usedViews.size(), views.size() - 1);
  EXPECT_LT(result.projector.viewErrors[4], 0.0);
  expectLens(result.projector, rig.projector, "projector");
  expectPose(result, rig);
}

TEST(CalibrateStereo, FailsWithFewerThanThreeViews) {
  std::mt19937 random(3);
  std::vector<CalibrationView> views = makeViews(kRigs[0], 0.1, random);
  views.resize(2);
  const StereoCalibration result = calibrateStereo(views, {false, kCamSize, kProjSize});
  EXPECT_NE(result.failure.find("only 2 usable views of the camera"), std::string::npos)
      << result.failure;
}

TEST(CalibrateStereo, ViewsWithoutProjectorPointsServeTheCameraOnly) {
  std::mt19937 random(5);
  std::vector<CalibrationView> views = makeViews(kRigs[0], 0.1, random);
  for (int i : {1, 3}) {
    views[i].projBoardPoints.clear();
    views[i].projPixels.clear();
    views[i].projCamPixels.clear();
  }
  const StereoCalibration result = calibrateStereo(views, {false, kCamSize, kProjSize});
  ASSERT_EQ(result.failure, "");
  EXPECT_GE(result.camera.viewErrors[1], 0.0);
  EXPECT_LT(result.projector.viewErrors[1], 0.0);
  EXPECT_EQ(result.usedViews.size(), views.size() - 2);
}

TEST(OutlierViews, FlagsOnlyViewsFarAboveTheMedian) {
  // Median 0.2: 0.7 is above 3 x 0.2 and 0.2 + 0.25; 0.5 is not above 0.6.
  EXPECT_EQ(outlierViews({0.2, 0.19, 0.21, 0.7, -1, 0.5}), std::vector<int>{3});
  // Tiny errors: 3 x the median alone is no reason.
  EXPECT_TRUE(outlierViews({0.01, 0.01, 0.05}).empty());
  EXPECT_TRUE(outlierViews({5.0}).empty());
}

bool mentions(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& line : lines) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(CalibrationReport, AWellTakenSetHasNoWarningsAndEveryFigure) {
  std::mt19937 random(7);
  const std::vector<CalibrationView> views = makeViews(kRigs[0], 0.1, random);
  const StereoCalibration result = calibrateStereo(views, {false, kCamSize, kProjSize});
  ASSERT_EQ(result.failure, "");
  EXPECT_TRUE(calibrationWarnings(views, result).empty());
  // Tilts of +-30 degrees about one axis: 60 degrees between those views.
  EXPECT_NEAR(tiltSpreadDegrees(result.camera), 60, 1);
  // R turns by 0.3 rad mostly about y: the axes differ by about 17.5 degrees.
  EXPECT_NEAR(opticalAxesAngleDegrees(result.rotation), 17.3, 0.5);
  const std::string report = formatCalibrationReport(views, result, {"a note"});
  for (const char* part : {"a note\n", "\nview 11 ", "Camera (reprojection RMS 0.1",
                           "Projector (reprojection RMS 0.1", "|T| 28", "\nNo warnings.\n"}) {
    EXPECT_NE(report.find(part), std::string::npos) << part << "\n" << report;
  }
}

TEST(CalibrationReport, WarnsOnFewFrontoParallelViews) {
  std::mt19937 random(7);
  std::vector<CalibrationView> views = makeViews(kRigs[0], 0.1, random, 0.0);
  views.resize(4);
  const StereoCalibration result = calibrateStereo(views, {false, kCamSize, kProjSize});
  ASSERT_EQ(result.failure, "");
  const std::vector<std::string> warnings = calibrationWarnings(views, result);
  EXPECT_TRUE(mentions(warnings, "Only 4 poses")) << ::testing::PrintToString(warnings);
  EXPECT_TRUE(mentions(warnings, "Little tilt")) << ::testing::PrintToString(warnings);
  // Parallel boards leave the principal point (and f with it) unknown.
  EXPECT_TRUE(mentions(warnings, "Camera cx is uncertain")) << ::testing::PrintToString(warnings);
  const std::string report = formatCalibrationReport(views, result, {});
  EXPECT_NE(report.find("Warning: Little tilt"), std::string::npos) << report;
}

}  // namespace

}  // namespace slscan

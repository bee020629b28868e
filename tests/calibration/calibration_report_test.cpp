// The report's judgements on calibrations made by hand: the verdict, the
// warnings about undetermined coefficients and implausible distances, the
// columns that only some views fill, the dropped corners; and the flatness
// check on points triangulated from two known devices.
//
// Flatness bound: points projected exactly (float pixels, 1e-4 px at most
// off) triangulate to within 1e-4 px * 800 mm / 1000 px = 1e-4 mm of their
// place, so a flat board comes out flat to 1e-3 mm and a board whose points
// stand +-1 mm off its plane in a checker pattern (no mean, no slope: the
// best plane is the board's own) at 1 mm RMS within 1e-3 mm.

#include "calibration/calibration_report.h"

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>

#include "calibration/board_flatness.h"

namespace slscan {

namespace {

DeviceCalibration device(double f, cv::Size size, cv::Vec<double, 5> distortion,
                         cv::Vec<double, 5> distortionStd, int views) {
  DeviceCalibration d;
  d.cameraMatrix =
      (cv::Mat_<double>(3, 3) << f, 0, size.width / 2.0, 0, f, size.height / 2.0, 0, 0, 1);
  d.distortion = cv::Mat(1, 5, CV_64F);
  d.stdDeviations = cv::Mat::zeros(9, 1, CV_64F);
  for (int i = 0; i < 5; ++i) {
    d.distortion.at<double>(i) = distortion[i];
    d.stdDeviations.at<double>(4 + i) = distortionStd[i];
  }
  d.stdDeviations.at<double>(0) = d.stdDeviations.at<double>(1) = 0.001 * f;
  d.imageSize = size;
  d.rms = 0.1;
  for (int i = 0; i < views; ++i) {
    d.viewErrors.push_back(0.1);
    // Tilted by +-25 degrees about y, alternately.
    d.boardRotations.emplace_back(0, i % 2 == 0 ? 0.44 : -0.44, 0);
    d.boardTranslations.emplace_back(-90, -60, 800);
  }
  return d;
}

// Ten views of a 7 x 5 board of 30 mm squares at 800 mm, both devices sound.
struct HandMade {
  std::vector<CalibrationView> views;
  StereoCalibration calibration;
};

HandMade handMade() {
  HandMade m;
  for (int i = 0; i < 10; ++i) {
    CalibrationView v;
    v.name = "pose_" + std::to_string(i);
    for (int r = 0; r < 5; ++r) {
      for (int c = 0; c < 7; ++c) v.camBoardPoints.emplace_back(30.0f * c, 30.0f * r, 0.0f);
    }
    v.cornersFound = 35;
    v.projPixels.assign(35, cv::Point2f());
    m.views.push_back(v);
  }
  StereoCalibration& c = m.calibration;
  c.camera = device(1900, {1600, 1200}, {-0.02, 0.00047, 0.00004, 0.00016, 0},
                    {0.00056, 0.00367, 0.00007, 0.00009, 0}, 10);
  c.projector = device(1400, {1024, 768}, {0.03, -0.0026, -0.00036, 0.00029, 0},
                       {0.00078, 0.00684, 0.0001, 0.00013, 0}, 10);
  c.rotation = cv::Mat::eye(3, 3, CV_64F);
  c.translation = (cv::Mat_<double>(3, 1) << -225, 146, 80);
  c.stereoRms = 0.03;
  for (int i = 0; i < 10; ++i) c.usedViews.push_back(i);
  return m;
}

TEST(CalibrationReport, TheVerdictIsGoodUsableOrUnusable) {
  HandMade m = handMade();
  EXPECT_TRUE(calibrationWarnings(m.views, m.calibration).empty())
      << ::testing::PrintToString(calibrationWarnings(m.views, m.calibration));
  EXPECT_EQ(calibrationVerdict(m.calibration, 0, 0.0123),
            "Verdict: good: stereo RMS 0.030 px (good: at most 0.5 px), the boards' decoded "
            "points within 0.012 mm RMS of a plane.");
  EXPECT_EQ(calibrationVerdict(m.calibration, 2, -1),
            "Verdict: usable, but mind the 2 warnings below: stereo RMS 0.030 px (good: at most "
            "0.5 px).");
  m.calibration.stereoRms = 0.7;  // above good, below unusable
  EXPECT_EQ(calibrationVerdict(m.calibration, 0, -1).rfind("Verdict: usable, but mind the 0", 0),
            0u);
  EXPECT_EQ(unusableCalibrationReason(m.calibration), "");
  m.calibration.stereoRms = 1.6e6;
  EXPECT_EQ(unusableCalibrationReason(m.calibration),
            "camera and projector do not agree on the board's poses (stereo RMS 1.6e+06 px, above "
            "1 px)");
  EXPECT_EQ(calibrationVerdict(m.calibration, 3, -1),
            "Verdict: unusable: camera and projector do not agree on the board's poses (stereo "
            "RMS 1.6e+06 px, above 1 px); it is not written.");
  const std::string report = formatCalibrationReport(m.views, m.calibration, {});
  EXPECT_EQ(report.rfind("Calibration report\nVerdict: unusable: ", 0), 0u) << report;
}

TEST(CalibrationReport, ACoefficientWhoseDeviationExceedsItsValueIsNamed) {
  HandMade m = handMade();
  // f 1000 px on 1000 x 1000 pixels: the corners at r = 0.707, where k2's
  // term reaches r^5 f = 176.8 px per unit.
  m.calibration.camera =
      device(1000, {1000, 1000}, {-0.25, -0.0125, 0, 0, 0.001}, {0.04, 1.49, 0, 0, 0.5}, 10);
  const std::vector<std::string> warnings = calibrationWarnings(m.views, m.calibration);
  ASSERT_EQ(warnings.size(), 2u) << ::testing::PrintToString(warnings);
  EXPECT_EQ(warnings[0],
            "Camera k2 is -0.0125 +- 1.49: its standard deviation exceeds its value (up to 263.4 "
            "px at the image corners), so it is not measured; add poses whose board reaches the "
            "image corners, tilted both ways.");
  // k3: r^7 f = 88.4 px per unit.
  EXPECT_NE(warnings[1].find("Camera k3 is 0.001 +- 0.5: its standard deviation exceeds its "
                             "value (up to 44.2 px"),
            std::string::npos)
      << warnings[1];
  EXPECT_NE(warnings[1].find("leave out --k3"), std::string::npos);
}

// The board's centre lies 90 x 60 mm from corner 0 (at (-90, -60, z)); the
// views turn it by +-0.44 rad about y, which moves the centre to
// (90 cos 0.44 - 90, 0, z -+ 90 sin 0.44): 8.7 mm aside, 38.3 mm nearer or
// farther.
TEST(CalibrationReport, BoardsNearerThanACameraFocusesOrFartherThan10mPointToTheSquare) {
  const std::pair<double, const char*> cases[] = {
      {80,
       "The boards are 43 to 119 mm from the camera, nearer than the 150 mm a camera can "
       "focus a board at: is --square (30 mm) the side of one square in mm?"},
      {20000,
       "The boards are 19962 to 20038 mm from the camera, farther than 10000 mm: is "
       "--square (30 mm) the side of one square in mm?"},
      {800, nullptr},
  };
  for (const auto& [z, warning] : cases) {
    SCOPED_TRACE(z);
    HandMade m = handMade();
    for (cv::Vec3d& t : m.calibration.camera.boardTranslations) t = {-90, -60, z};
    const std::vector<std::string> warnings = calibrationWarnings(m.views, m.calibration);
    if (warning == nullptr) {
      EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
    EXPECT_EQ(warnings[0].substr(0, std::string(warning).size()), warning);
  }
  const HandMade m = handMade();
  const std::vector<double> distances = boardDistancesMm(m.views, m.calibration.camera);
  const double aside = 90 * std::cos(0.44) - 90;
  EXPECT_NEAR(distances[0], std::hypot(aside, 800 - 90 * std::sin(0.44)), 1e-9);
  EXPECT_NEAR(distances[1], std::hypot(aside, 800 + 90 * std::sin(0.44)), 1e-9);
}

TEST(CalibrationReport, TheTableShowsKeptOnlyWhereAViewCanKeepAndListsEveryDroppedCorner) {
  HandMade m = handMade();
  m.views[0].measuresProjector = false;
  m.views[0].projPixels.clear();
  m.views[3].cornersDropped = 2;
  m.views[3].projPixels.resize(33);
  m.views[3].dropReasons = {"corner 7 (column 0, row 1): too few decoded pixels (418 of 1849)",
                            "corner 34 (column 6, row 4): poor fit (30 of 1849 decoded pixels "
                            "agree)"};
  const std::string report = formatCalibrationReport(m.views, m.calibration, {});
  EXPECT_NE(report.find("\npose_0                           35     -        -     0.100"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("\npose_3                           35    33        2     0.100"),
            std::string::npos);
  EXPECT_NE(report.find("Dropped corners:\n"
                        "  pose_3, corner 7 (column 0, row 1): too few decoded pixels (418 of "
                        "1849)\n"
                        "  pose_3, corner 34 (column 6, row 4): poor fit (30 of 1849 decoded "
                        "pixels agree)\n"),
            std::string::npos);
  EXPECT_NE(report.find("Board: squares of 30 mm; its inner corners span 180.0 x 120.0 mm"),
            std::string::npos);
}

// A board at 800 mm tilted by 20 degrees, seen by a camera and a projector
// 200 mm beside it, both with lens distortion; check points on a 9 x 7 grid.
CalibrationView viewOfBoard(const StereoCalibration& c, double offsetMm) {
  std::vector<cv::Point3f> points;
  for (int r = 0; r < 7; ++r) {
    for (int k = 0; k < 9; ++k) {
      const double z = (r + k) % 2 == 0 ? offsetMm : -offsetMm;
      // The offset checker is balanced only on an even count: leave one out.
      if (r == 6 && k == 8) continue;
      const cv::Vec3d board(20.0 * k - 80, 20.0 * r - 60, z);
      const double a = 20 * CV_PI / 180;
      points.emplace_back(
          static_cast<float>(board[0] * std::cos(a) + board[2] * std::sin(a)),
          static_cast<float>(board[1]),
          static_cast<float>(800 - board[0] * std::sin(a) + board[2] * std::cos(a)));
    }
  }
  CalibrationView view;
  cv::Vec3d rvec;
  cv::Rodrigues(c.rotation, rvec);
  cv::projectPoints(points, cv::Vec3d(), cv::Vec3d(), c.camera.cameraMatrix, c.camera.distortion,
                    view.checkCamPixels);
  cv::projectPoints(points, rvec, cv::Vec3d(c.translation), c.projector.cameraMatrix,
                    c.projector.distortion, view.checkProjPixels);
  return view;
}

TEST(BoardFlatness, AFlatBoardComesOutFlatAndABentOneByItsBend) {
  StereoCalibration c = handMade().calibration;
  c.camera.distortion.at<double>(0) = -0.2;
  c.projector.distortion.at<double>(0) = 0.1;
  cv::Rodrigues(cv::Vec3d(0.02, -0.25, 0.01), c.rotation);
  c.translation = (cv::Mat_<double>(3, 1) << 200, -40, 30);
  EXPECT_LT(slscan::boardFlatnessMm(viewOfBoard(c, 0), c), 1e-3);
  // 62 points: 31 at +1 mm and 31 at -1 mm, so the best plane is the board's.
  EXPECT_NEAR(slscan::boardFlatnessMm(viewOfBoard(c, 1), c), 1.0, 1e-3);
  CalibrationView few = viewOfBoard(c, 0);
  few.checkCamPixels.resize(slscan::kMinFlatnessPoints - 1);
  few.checkProjPixels.resize(slscan::kMinFlatnessPoints - 1);
  EXPECT_LT(slscan::boardFlatnessMm(few, c), 0);
  // A wrong lens bends the triangulated board (a wrong scale would not).
  StereoCalibration wrong = c;
  wrong.projector.distortion = c.projector.distortion.clone();
  wrong.projector.distortion.at<double>(0) = 0.2;
  EXPECT_GT(slscan::boardFlatnessMm(viewOfBoard(c, 0), wrong), 0.05);
}

}  // namespace

}  // namespace slscan

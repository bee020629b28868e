// slscan-calibrate scans on the virtual rig's default calibration set
// (slscan-rig calib: 12 poses of a 9 x 7 board with 25 mm squares, camera
// 1600 x 1200, projector 1024 x 768, each with its own lens, gray noise 1),
// judged by slscan-rig compare against the rig's truth. One seed at full size.
//
// Bounds (the targets of the method): camera and projector fx, fy within
// 0.3 % and 0.5 %, principal points within 3 px, R within 0.1 degrees, T
// within 1 mm and 0.5 % of the baseline, reprojection RMS at most 0.2 px
// (camera) and 0.3 px (projector), the scene's points triangulated with the
// estimate within a median of 0.3 mm and a 95th percentile of 1 mm. What the
// rig leads to expect: its corners come out within about 0.03 px (what is
// left is mostly the rig's 4 x 4 samples per pixel, which put an edge near
// the pixel axes in quarter-pixel steps), the fits within 0.025 px, so the
// reprojection RMS is near 0.03 px; over 12 x 63 corners the solve's
// standard deviations are near 0.02 % for the focal lengths and 0.45 px for
// the principal points, and a principal point 0.4 px off turns the frame by
// 0.4 / 1900 rad: 0.17 mm at the scene's 800 mm; with the baseline's scale
// (0.02 % of 800 mm: 0.16 mm) that leaves a median near 0.15 to 0.27 mm.
// A set of 4 poses all facing the camera misses the targets: the report must
// warn about it, and call it unusable, so that it is not written. Rendered at
// half the size (camera 800 x 600, projector 512 x 384): the set is weak by
// its poses, whatever the pixels.
//
// Under the sanitizers the default set's figures are not judged (the skip
// list in scripts/test); the weak set runs the same steps there.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include "tests/support/test_support.h"

namespace slscan {

namespace {

// Renders a calibration set into folder/set (once per build: photos_rig_test
// renders the same set) and calibrates from its poses.
ProgramRun calibrateRigSet(const TempFolder& folder, std::vector<std::string> renderOptions) {
  renderOptions.insert(renderOptions.begin(), {"calib", "set", "--seed", "1"});
  ProgramRun made;
  const SharedFolder rendered = sharedProgramRun(SLSCAN_RIG_BINARY, renderOptions, &made);
  EXPECT_TRUE(rendered.made()) << made.output << made.errors;
  const std::string set = folder.file("set");
  if (rendered.made()) {
    std::filesystem::copy(rendered.file("set"), set, std::filesystem::copy_options::recursive);
  }
  std::vector<std::string> args = {"scans", "--board", "9x7", "--square", "25"};
  for (const std::string& name : listFolder(set)) {
    if (name.rfind("pose_", 0) == 0) args.push_back(name);
  }
  return runProgram(SLSCAN_CALIBRATE_BINARY, set, "", args);
}

double reportFigure(const std::string& report, const std::string& label) {
  const std::size_t at = report.find(label + " (reprojection RMS ");
  if (at == std::string::npos) return -1;
  return std::stod(report.substr(at + label.size() + 19));
}

TEST(RigCalibration, DefaultSetMeetsTheTargets) {
  TempFolder folder;
  const ProgramRun calibrated = calibrateRigSet(folder, {});
  ASSERT_EQ(calibrated.status, 0) << calibrated.output << calibrated.errors;
  const std::string set = folder.file("set");
  const std::string report = readFile(set + "/reconstruction/input/calibration_report.txt");
  SCOPED_TRACE(report);
  EXPECT_NE(report.find("Poses used: 12;"), std::string::npos);
  EXPECT_NE(report.find("No warnings."), std::string::npos);
  EXPECT_LE(reportFigure(report, "Camera"), 0.2);
  EXPECT_LE(reportFigure(report, "Projector"), 0.3);

  const ProgramRun compared = runProgram(SLSCAN_RIG_BINARY, folder.path(), "", {"compare", set});
  ASSERT_EQ(compared.status, 0) << compared.output << compared.errors;
  SCOPED_TRACE(compared.output);
  std::map<std::string, double> f = namedFigures(compared.output);
  for (const char* name : {"camera_fx_error_percent", "camera_fy_error_percent"}) {
    EXPECT_LE(std::fabs(f.at(name)), 0.3) << name;
  }
  for (const char* name : {"projector_fx_error_percent", "projector_fy_error_percent"}) {
    EXPECT_LE(std::fabs(f.at(name)), 0.5) << name;
  }
  for (const char* name : {"camera_cx_error_px", "camera_cy_error_px", "projector_cx_error_px",
                           "projector_cy_error_px"}) {
    EXPECT_LE(std::fabs(f.at(name)), 3.0) << name;
  }
  EXPECT_LE(f.at("rotation_error_deg"), 0.1);
  EXPECT_LE(f.at("translation_error_mm"), 1.0);
  EXPECT_LE(f.at("translation_error_percent"), 0.5);
  EXPECT_GT(f.at("triangulation_points"), 1000);
  EXPECT_LE(f.at("triangulation_median_mm"), 0.3);
  EXPECT_LE(f.at("triangulation_p95_mm"), 1.0);
}

TEST(RigCalibration, FourPosesFacingTheCameraAreWarnedAboutAndNotWritten) {
  TempFolder folder;
  const ProgramRun calibrated = calibrateRigSet(
      folder, {"--poses", "4", "--max-tilt", "0", "--camera", "800x600", "--projector", "512x384"});
  // Camera and projector disagree on the poses by far more than a pixel: the
  // report calls the result unusable, so it is not written.
  ASSERT_EQ(calibrated.status, 1) << calibrated.output << calibrated.errors;
  for (const char* warning :
       {"Warning: Only 4 poses", "Warning: Little tilt", "Warning: Camera cx is uncertain",
        "Warning: Camera and projector do not agree", "Verdict: unusable",
        "Error: the calibration is unusable"}) {
    EXPECT_NE(calibrated.output.find(warning), std::string::npos) << warning << calibrated.output;
  }
  const std::string input = folder.file("set/reconstruction/input");
  EXPECT_EQ(listFolder(input), std::vector<std::string>{"calibration_report_unusable.txt"});
  EXPECT_NE(readFile(input + "/calibration_report_unusable.txt").find("Verdict: unusable"),
            std::string::npos);
}

}  // namespace

}  // namespace slscan

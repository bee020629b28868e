// slscan-calibrate photos on the virtual rig's default calibration sets (12
// poses, 1600 x 1200 camera, 1024 x 768 projector, noise 1, each device with
// its own lens), side by side and as pairs, judged by slscan-rig compare.
//
// Bounds: the targets of the photo method. On these sets the corners are found
// within about 0.05 px (the report's reprojection RMS is 0.04-0.1 px), which
// over 12 poses of 63 printed and 104-117 projected corners gives standard
// deviations of 0.05 % for the focal lengths and 0.3-0.8 px for the
// principal points; a rotation of 0.8 px / 1400 px = 0.03 degrees, and at
// the projector's 280 mm baseline 0.3 mm of translation. Three of them stay
// well inside the targets (camera fx, fy 0.3 %, principal point 3 px;
// projector fx, fy 1 %, principal point 5 px; rotation 0.2 degrees;
// translation 2 mm and 1 %; triangulated scene points median 0.6 mm, p95 2 mm),
// which leave room for the seeds not run here; a calibration outside them
// has a fault.
//
// Left out under the sanitizers (the skip list in scripts/test):
// photos_program_test calibrates from photos in both layouts there.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>

#include "tests/support/test_support.h"

namespace slscan {

namespace {

class PhotosOnTheRig : public ::testing::TestWithParam<bool> {};

TEST_P(PhotosOnTheRig, MeetsTheTargets) {
  const bool pairs = GetParam();
  TempFolder folder;
  std::vector<std::string> render = {"calib", "set", "--seed", "1"};
  // Rendered once per build: rig_calibration_test scans the side-by-side set
  // too; of the pairs only the photos are needed.
  if (pairs) render.insert(render.end(), {"--pairs", "--photos-only"});
  ProgramRun failed;
  const SharedFolder rendered = sharedProgramRun(SLSCAN_RIG_BINARY, render, &failed);
  ASSERT_TRUE(rendered.made()) << failed.output << failed.errors;
  std::filesystem::copy(rendered.file("set"), folder.file("set"),
                        std::filesystem::copy_options::recursive);

  std::vector<std::string> calibrate = {"photos", "--board", "9x7", "--square", "25"};
  if (pairs) calibrate.push_back("--pairs");
  const ProgramRun run = runProgram(SLSCAN_CALIBRATE_BINARY, folder.file("set"), "", calibrate);
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  // Every projected board of the set lies whole on the board and is sharp:
  // none may be missed (side by side, the printed board is in both folders).
  EXPECT_NE(run.output.find(pairs ? "Calibrating from 12 photos, 12 with the projected board"
                                  : "Calibrating from 24 photos, 12 with the projected board"),
            std::string::npos)
      << run.output;

  const ProgramRun compared =
      runProgram(SLSCAN_RIG_BINARY, folder.path(), "", {"compare", folder.file("set")});
  ASSERT_EQ(compared.status, 0) << compared.output << compared.errors;
  SCOPED_TRACE(compared.output);
  const std::map<std::string, double> f = namedFigures(compared.output);
  ASSERT_EQ(f.count("rotation_error_deg"), 1u);
  for (const char* device : {"camera", "projector"}) {
    const double focal = std::string(device) == "camera" ? 0.3 : 1.0;
    const double centre = std::string(device) == "camera" ? 3.0 : 5.0;
    const std::string d = device;
    EXPECT_LE(std::abs(f.at(d + "_fx_error_percent")), focal) << d;
    EXPECT_LE(std::abs(f.at(d + "_fy_error_percent")), focal) << d;
    EXPECT_LE(std::abs(f.at(d + "_cx_error_px")), centre) << d;
    EXPECT_LE(std::abs(f.at(d + "_cy_error_px")), centre) << d;
  }
  EXPECT_LE(f.at("rotation_error_deg"), 0.2);
  EXPECT_LE(f.at("translation_error_mm"), 2.0);
  EXPECT_LE(f.at("translation_error_percent"), 1.0);
  EXPECT_GT(f.at("triangulation_points"), 10000);
  EXPECT_LE(f.at("triangulation_median_mm"), 0.6);
  EXPECT_LE(f.at("triangulation_p95_mm"), 2.0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PhotosOnTheRig, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Pairs" : "SideBySide";
                         });

}  // namespace

}  // namespace slscan

// Virtual scans at full size through the built programs: slscan-rig renders
// the work folder, slscan's task 2 reconstructs it, and the cloud is measured
// against the rig's analytic scene.
//
// Bounds, for the default scene at 600-900 mm (camera f 1900 px, projector
// f 1400 px, baselines of about 260 mm):
// - a projector pixel is 750 / 1400 = 0.54 mm wide on the objects; a decoded
//   column is a whole number, so the plane lies up to half a pixel off, and a
//   baseline of 260 mm at 750 mm (about 19 degrees, sin 0.33) turns that into
//   up to 0.8 mm along the ray: about 0.5 mm RMS, a median near 0.4 mm;
// - the jittered rays reach half a camera pixel (750 / 1900 / 2 = 0.2 mm)
//   towards smaller x and y, a bias of the same order on slanted surfaces;
// - stripe edges, occlusion and shadow borders mix light in a few pixels.
// Expected: median about 0.6 mm, RMS about 1 mm, nothing beyond 5 mm. The
// bounds leave a margin of about 50 %; a cloud outside them has a fault.
//
// The precise method (slscan reconstruct --precise), with the projector's own
// lens (--lens own, k3 for both devices):
// - the decoder finds the projector position to a median of about 0.03
//   projector pixels (subpixel_decoding_test); 0.03 x 0.54 mm / sin 19 deg is
//   0.05 mm along the ray, and a surface facing the camera takes about half of
//   that: a median near 0.025 mm;
// - both lens models are exact, the ray runs through the pixel centre as the
//   truth does: no bias is left;
// - occlusion edges leave a few pixels a whole projector pixel off (0.5-2 mm),
//   far fewer than 0.1 %; the consistency checks drop the rest;
// - every lit pixel but those at shadow borders and occlusion edges is
//   decoded: 99 %.
// The targets are the bounds: median 0.05 mm, RMS 0.10, p95 0.15,
// completeness 98 %, beyond 1 mm 0.1 %, nothing beyond 5 mm: twice the
// expected median. Defocused by 1.5 projector pixels the stripes are smooth
// sines whose zero crossings stay in place; the finest bit fades (its
// crossings weigh less), so the bounds are median 0.08 mm and completeness
// 95 %.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace slscan {

namespace {

// Makes the work folder scan in folder with slscan-rig make and rigOptions,
// reconstructs it with slscan (precise: the reconstruct command with
// --precise, else task 2 from the menu) and measures the cloud with
// slscan-rig evaluate, whose text goes to evaluation.
void scanAndEvaluate(const TempFolder& folder, std::vector<std::string> rigOptions, bool precise,
                     std::string* evaluation) {
  rigOptions.insert(rigOptions.begin(), {"make", "scan"});
  const ProgramRun made = runProgram(SLSCAN_RIG_BINARY, folder.path(), "", rigOptions);
  ASSERT_EQ(made.status, 0) << made.errors;
  const std::string scan = folder.file("scan");

  const ProgramRun task =
      precise ? runProgram(SLSCAN_BINARY, folder.path(), "", {"reconstruct", "--precise", scan})
              : runProgram(SLSCAN_BINARY, scan, "2\n");
  ASSERT_EQ(task.status, 0) << task.output << task.errors;
  EXPECT_EQ(task.errors, "");

  const ProgramRun measured = runProgram(SLSCAN_RIG_BINARY, folder.path(), "", {"evaluate", scan});
  ASSERT_EQ(measured.status, 0) << measured.errors;
  *evaluation = measured.output;
}

class VirtualScan : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(VirtualScan, ReconstructsWithinTheRigsAccuracy) {
  TempFolder folder;
  std::string evaluation;
  ASSERT_NO_FATAL_FAILURE(scanAndEvaluate(folder, {"--preset", GetParam()}, false, &evaluation));
  std::map<std::string, double> figures = namedFigures(evaluation);
  SCOPED_TRACE(evaluation);
  EXPECT_GT(figures["points"], 800000);
  EXPECT_GE(figures["completeness_percent"], 65.0);
  EXPECT_LE(figures["median_mm"], 0.9);
  EXPECT_LE(figures["rms_mm"], 1.5);
  EXPECT_LE(figures["p95_mm"], 3.0);
  EXPECT_LE(figures["beyond_5mm_percent"], 0.05);
}

INSTANTIATE_TEST_SUITE_P(Presets, VirtualScan, ::testing::Values("oblique", "horizontal"));

namespace {

struct PreciseCase {
  const char* name;
  const char* preset;
  const char* blur;  // projector pixels
  double maxMedianMm;
  double minCompletenessPercent;
};

class PreciseVirtualScan : public ::testing::TestWithParam<PreciseCase> {};

}  // namespace

TEST_P(PreciseVirtualScan, ReconstructsWithinTheTargets) {
  const PreciseCase& c = GetParam();
  TempFolder folder;
  std::string evaluation;
  ASSERT_NO_FATAL_FAILURE(scanAndEvaluate(
      folder, {"--preset", c.preset, "--lens", "own", "--blur", c.blur}, true, &evaluation));
  std::map<std::string, double> figures = namedFigures(evaluation);
  SCOPED_TRACE(evaluation);
  EXPECT_GE(figures["completeness_percent"], c.minCompletenessPercent);
  EXPECT_LE(figures["median_mm"], c.maxMedianMm);
  EXPECT_LE(figures["rms_mm"], 0.10);
  EXPECT_LE(figures["p95_mm"], 0.15);
  ASSERT_EQ(figures.count("beyond_1mm_percent"), 1u);
  EXPECT_LE(figures["beyond_1mm_percent"], 0.1);
  EXPECT_EQ(figures["beyond_5mm_percent"], 0);
}

INSTANTIATE_TEST_SUITE_P(
    OwnLens, PreciseVirtualScan,
    ::testing::Values(PreciseCase{"oblique", "oblique", "0", 0.05, 98.0},
                      PreciseCase{"horizontal", "horizontal", "0", 0.05, 98.0},
                      PreciseCase{"obliqueDefocused", "oblique", "1.5", 0.08, 95.0}),
    [](const ::testing::TestParamInfo<PreciseCase>& info) { return std::string(info.param.name); });

}  // namespace slscan

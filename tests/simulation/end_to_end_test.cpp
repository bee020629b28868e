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

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "tests/support/test_support.h"

namespace {

std::map<std::string, double> evaluation(const std::string& text) {
  std::map<std::string, double> figures;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    std::istringstream value(line.substr(colon + 2));
    double number = 0;
    if (value >> number) figures[line.substr(0, colon)] = number;
  }
  return figures;
}

class VirtualScan : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(VirtualScan, ReconstructsWithinTheRigsAccuracy) {
  TempFolder folder;
  const ProgramRun made =
      runProgram(SLSCAN_RIG_BINARY, folder.path(), "", {"make", "scan", "--preset", GetParam()});
  ASSERT_EQ(made.status, 0) << made.errors;
  const std::string scan = folder.file("scan");

  const ProgramRun task = runProgram(SLSCAN_BINARY, scan, "2\n");
  ASSERT_EQ(task.status, 0) << task.output << task.errors;
  EXPECT_EQ(task.errors, "");

  const ProgramRun measured = runProgram(SLSCAN_RIG_BINARY, folder.path(), "", {"evaluate", scan});
  ASSERT_EQ(measured.status, 0) << measured.errors;
  std::map<std::string, double> figures = evaluation(measured.output);
  SCOPED_TRACE(measured.output);
  EXPECT_GT(figures["points"], 800000);
  EXPECT_GE(figures["completeness_percent"], 65.0);
  EXPECT_LE(figures["median_mm"], 0.9);
  EXPECT_LE(figures["rms_mm"], 1.5);
  EXPECT_LE(figures["p95_mm"], 3.0);
  EXPECT_LE(figures["beyond_5mm_percent"], 0.05);
}

INSTANTIATE_TEST_SUITE_P(Presets, VirtualScan, ::testing::Values("oblique", "horizontal"));

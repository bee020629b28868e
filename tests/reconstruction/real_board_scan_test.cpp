// Task 2 by both methods on real Gray code scans of a printed 9 x 7 board with
// 75 mm squares (../shared/realdata/kamino410-board beside the project, with
// the calibration computed from them; the test is skipped without it). Pose 1
// is the farthest and most oblique board (about 3 m, 56 degrees from the
// camera's view), pose 2 the one whose dark squares are darkest (5 gray levels
// of white - black against a photo noise of 1.7).
//
// Bounds for the precise method (board_measurement.h says how each figure is
// taken):
// - corner spacing: the calibration's camera focal length is known to 14 px
//   of 3451 (0.4 %), which scales the board by as much: 0.3 mm of 75 mm is the
//   bound of the mean. The RMS adds the corner's place in the photo (about
//   0.1 px, 0.08 mm at 3 m, 0.14 mm in the board plane at 56 degrees) and the
//   depth of the board under the corner (light squares lie up to 0.15 mm off
//   near their edges, 0.2 mm along the board at that angle):
//   sqrt(0.3^2 + 0.14^2 + 0.2^2) = 0.39, so 0.4 mm;
// - flatness: ten times better than the default method's 2-5 mm, 0.6 mm RMS,
//   with at least 80 % of the board's points within the robust plane's band;
// - board points: the default method decodes only the light squares, about
//   half the board; with at least half of the dark squares decoded too the
//   precise method has 1.5 times as many.
// The default method is only required to measure: its cloud is the reference
// of the count.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixtures/board_measurement.h"
#include "tests/support/test_support.h"

namespace slscan {

namespace {

namespace fs = std::filesystem;

const fs::path kBoards =
    fs::path(SLSCAN_SOURCE_DIR) / ".." / "shared" / "realdata" / "kamino410-board";

// Reconstructs a copy of the pose in work/name and measures it.
BoardMeasurement reconstructAndMeasure(const TempFolder& work, const std::string& pose,
                                       const std::string& name, bool precise) {
  const std::string scan = work.file(name);
  fs::copy(kBoards / pose, scan, fs::copy_options::recursive);
  // The shared data is read-only: so is its copy.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(scan)) {
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
  }
  fs::permissions(scan, fs::perms::owner_write, fs::perm_options::add);
  std::vector<std::string> args = {"reconstruct", scan};
  if (precise) args.insert(args.begin() + 1, "--precise");
  const ProgramRun run = runProgram(SLSCAN_BINARY, work.path(), "", args);
  EXPECT_EQ(run.status, 0) << run.output << run.errors;
  BoardMeasurement measurement;
  const std::string problem = measureBoard(scan, PrintedChessboard(), &measurement);
  EXPECT_EQ(problem, "") << run.output;
  return measurement;
}

class RealBoardScan : public testing::TestWithParam<const char*> {};

TEST_P(RealBoardScan, PreciseMethodIsFlatWithTrueSpacingAndDecodesTheDarkSquares) {
  if (!fs::is_directory(kBoards)) {
    GTEST_SKIP() << "no real data at " << kBoards.string() << " (../shared beside the project)";
  }
  TempFolder work;
  const BoardMeasurement precise = reconstructAndMeasure(work, GetParam(), "precise", true);
  const BoardMeasurement standard = reconstructAndMeasure(work, GetParam(), "default", false);

  EXPECT_LE(precise.flatnessRmsMm, 0.6);
  EXPECT_GE(precise.inlierPercent, 80.0);
  EXPECT_EQ(precise.pairs.size(), 110u);  // every pair of the 9 x 7 corners
  EXPECT_LE(std::fabs(precise.spacingMeanErrorMm), 0.3);
  EXPECT_LE(precise.spacingRmsErrorMm, 0.4);
  EXPECT_GE(static_cast<double>(precise.boardPoints), 1.5 * standard.boardPoints)
      << "default: " << standard.boardPoints;
  // The default method's cloud is measured too: the board is found in it.
  EXPECT_GT(standard.boardPoints, 0.3 * standard.hullPixels);
}

INSTANTIATE_TEST_SUITE_P(Poses, RealBoardScan, testing::Values("pose_1", "pose_2"));

}  // namespace

}  // namespace slscan

// slscan-calibrate scans on five real Gray code scans of a 9 x 7 board with
// 75 mm squares (../shared/realdata/kamino410-board beside the project; the
// test is skipped without it).
//
// Bounds: an independent calibration of the same scans with the same method
// reached reprojection RMS of 0.31 (camera), 0.19 (projector) and 0.31 px
// (stereo); the corners and their projector positions carry real noise, so a
// correct implementation lands near these, and 0.35, 0.25 and 0.35 px leave
// room for differences in corner refinement and homography fitting. Focal
// lengths: that calibration's standard deviations are 14 px (camera) and
// 10 px (projector); bounds of 3 of them, 45 and 30 px. Five poses are too few
// for the projector: the report must say so.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "reconstruction/calibration_files.h"
#include "tests/support/test_support.h"

namespace slscan {

namespace {

namespace fs = std::filesystem;

const fs::path kBoard =
    fs::path(SLSCAN_SOURCE_DIR) / ".." / "shared" / "realdata" / "kamino410-board";

double figure(const std::string& text, const std::string& pattern) {
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(pattern))) return -1;
  return std::stod(match[1]);
}

float matrixEntry(const std::string& path, int row, int col) {
  cv::Mat m;
  EXPECT_EQ(loadMatrix(3, 3, m, path), 1) << path;
  return m.empty() ? 0.0f : m.at<float>(row, col);
}

TEST(RealBoard, FivePosesCalibrateWithinTheIndependentResultsAndWarn) {
  if (!fs::is_directory(kBoard)) {
    GTEST_SKIP() << "no real data at " << kBoard.string() << " (../shared beside the project)";
  }
  TempFolder work;
  fs::copy_file(kBoard / "pose_0" / "zebConfig.xml", work.file("zebConfig.xml"));
  std::vector<std::string> args = {"scans", "--board", "9x7", "--square", "75"};
  for (int i = 0; i < 5; ++i) args.push_back((kBoard / ("pose_" + std::to_string(i))).string());
  const ProgramRun run = runProgram(SLSCAN_CALIBRATE_BINARY, work.path(), "", args);
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  const std::string report = readFile(work.file("reconstruction/input/calibration_report.txt"));
  EXPECT_LE(figure(report, R"(Camera \(reprojection RMS ([0-9.]+) px)"), 0.35) << report;
  EXPECT_LE(figure(report, R"(Projector \(reprojection RMS ([0-9.]+) px)"), 0.25) << report;
  // Both stereo stages: with the intrinsics fixed, and refined jointly.
  EXPECT_LE(figure(report, R"(Stereo \(reprojection RMS ([0-9.]+) px)"), 0.35) << report;
  EXPECT_LE(figure(report, R"(, ([0-9.]+) px refined jointly)"), 0.35) << report;
  EXPECT_NE(report.find("Warning: Only 5 poses: too few for a well-determined projector"),
            std::string::npos)
      << report;

  const std::string theirs = (kBoard / "pose_0" / "reconstruction" / "input").string();
  const std::string ours = work.file("reconstruction/input");
  EXPECT_NEAR(matrixEntry(ours + "/cam_matrix.txt", 0, 0),
              matrixEntry(theirs + "/cam_matrix.txt", 0, 0), 45);
  EXPECT_NEAR(matrixEntry(ours + "/proj_matrix.txt", 0, 0),
              matrixEntry(theirs + "/proj_matrix.txt", 0, 0), 30);
}

}  // namespace

}  // namespace slscan

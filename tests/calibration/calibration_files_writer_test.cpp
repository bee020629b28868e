/*
 * Puts a stereo calibration of hard-to-print values on disk and reads every matrix back with the
 * loader the reconstruction uses, so that writer and reader are held to one text format. The
 * failure tests put a folder or a plain file in the way of the output, then check that the message
 * names the blocked path and that the earlier content is still there. A last test pins the exact
 * text of one small matrix. Each test that touches the disk works in its own TempFolder.
 */
#include "calibration/calibration_files_writer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "reconstruction/calibration_files.h"
#include "tests/support/test_support.h"

namespace slscan {

namespace {

// Values with more digits than a float holds, tiny and huge magnitudes, and
// negative zero: each must come back as the float nearest to it.
StereoCalibration awkwardCalibration() {
  // 1e-38 lies below the smallest normal float, about 1.18e-38, so its nearest float is a
  // subnormal one; 3e30 is still well inside the float range.
  StereoCalibration c;
  c.camera.cameraMatrix = (cv::Mat_<double>(3, 3) << 3450.8065076666676, 0.1, 588.22851411235888, 0,
                           3449.9233880122533, 522.53753150496982, 0, 0, 1);
  c.camera.distortion =
      (cv::Mat_<double>(1, 5) << -0.24415395037797735, -0.030142699909137368, 1e-38, -1.5e-7, 0);
  c.projector.cameraMatrix = (cv::Mat_<double>(3, 3) << 1887.1025365416085, 0, 484.18638926879345,
                              0, 1888.0499464963732, 855.53087882236912, 0, 0, 1);
  c.projector.distortion = (cv::Mat_<double>(1, 5) << -0.13127767640496871, 0.16079957561623803,
                            0.0003353137438769757, -0.0055042547404581289, -0.0);
  c.rotation =
      (cv::Mat_<double>(3, 3) << 0.99813159829090958, 0.015855014706364655, -0.059007889319100601,
       -0.016394709020925401, 0.99982797938477019, -0.0086732436542959236, 0.058860224339985778,
       0.009624455726354491, 0.99821983743192466);
  c.translation = (cv::Mat_<double>(3, 1) << 94.507952609008854, -625.76745609061595, 3e30);
  return c;
}

// The written matrix must hold doubles, because it is read with at<double>. A failed ASSERT here
// leaves only this helper, so the test goes on to the next file, and the trace tells which path
// failed.
void expectReadsBack(const std::string& path, const cv::Mat& written) {
  SCOPED_TRACE(path);
  cv::Mat read;
  ASSERT_EQ(loadMatrix(written.rows, written.cols, read, path), 1);
  for (int r = 0; r < written.rows; ++r) {
    for (int c = 0; c < written.cols; ++c) {
      // The cast rounds the double to its nearest float, so exact equality is the right test: text
      // with too few digits would give a neighbouring float.
      EXPECT_EQ(read.at<float>(r, c), static_cast<float>(written.at<double>(r, c)))
          << "entry " << r << ", " << c;
    }
  }
}

TEST(WriteCalibrationFiles, TaskTwosReaderGetsBackTheNearestFloatOfEveryValue) {
  TempFolder folder;
  // The test does not make this folder itself, and the relative paths opened further down need
  // exactly this layout below the temporary folder.
  const std::string out = folder.file("reconstruction/input");
  const StereoCalibration c = awkwardCalibration();
  ASSERT_EQ(writeCalibrationFiles(out, c).failure, "");
  const CalibrationFilePaths paths = calibrationFilePaths(out);
  expectReadsBack(paths.camMatrix, c.camera.cameraMatrix);
  // The distortion is a 1 x 5 row in memory but is read as five rows of one value; reshape(1, 5)
  // keeps one channel and changes only the row count.
  expectReadsBack(paths.camDistortion, c.camera.distortion.reshape(1, 5));
  expectReadsBack(paths.projMatrix, c.projector.cameraMatrix);
  expectReadsBack(paths.projRotation, c.rotation);
  expectReadsBack(paths.projTranslation, c.translation);
  expectReadsBack(paths.projDistortion, c.projector.distortion.reshape(1, 5));
  EXPECT_EQ(listFolder(out).size(), 6u) << "no staging files stay behind";
  // The names task 2 opens, in the working folder.
  ScopedWorkingFolder working(folder.path());
  VirtualCamera record;
  ASSERT_EQ(loadCamMatrix(record, kProjMatrixPath), 1);
  // The value passes through a float on its way into the record, so the expected number is
  // narrowed and widened again; the plain double would not compare equal.
  EXPECT_EQ(record.cc.y, static_cast<double>(static_cast<float>(855.53087882236912)));
  for (const char* path : {kCamDistortionPath, kProjRotationPath, kProjTranslationPath}) {
    EXPECT_TRUE(fileExists(path)) << path;
  }
}

TEST(WriteCalibrationFiles, WritesNothingWhenOneFileCannotBeWritten) {
  TempFolder folder;
  const std::string out = folder.file("input");
  makeFolders(out);
  const CalibrationFilePaths paths = calibrationFilePaths(out);
  writeFile(paths.camMatrix, "old camera matrix\n");
  // A folder in the place of the last file: the first five must not change.
  makeFolders(paths.projDistortion);
  const std::string failure = writeCalibrationFiles(out, awkwardCalibration()).failure;
  EXPECT_NE(failure.find(paths.projDistortion), std::string::npos) << failure;
  EXPECT_EQ(readFile(paths.camMatrix), "old camera matrix\n");
  // Exactly the two entries made above remain, so the five files that could have been written left
  // no staged copies either.
  EXPECT_EQ(listFolder(out), (std::vector<std::string>{"cam_matrix.txt", "proj_distortion.txt"}));
}

TEST(WriteCalibrationFiles, NamesAnOutputFolderThatCannotBeMade) {
  TempFolder folder;
  // A plain file stands where a parent folder is needed, so the folder below it cannot be made.
  writeFile(folder.file("blocked"), "a file, not a folder");
  const std::string failure =
      writeCalibrationFiles(folder.file("blocked/input"), awkwardCalibration()).failure;
  EXPECT_NE(failure.find("blocked/input"), std::string::npos) << failure;
  EXPECT_EQ(readFile(folder.file("blocked")), "a file, not a folder");
}

TEST(CalibrationMatrixText, OneLinePerRowShortestText) {
  // Values are parted by one blank and every row ends in a newline, the last one too. 0.1 stays
  // 0.1 instead of showing its binary tail, and 300 gets no decimal point.
  EXPECT_EQ(calibrationMatrixText((cv::Mat_<double>(2, 3) << 1, 0.5, -2, 0.1, 1e-7, 300)),
            "1 0.5 -2\n0.1 1e-07 300\n");
}

}  // namespace

}  // namespace slscan

#include "reconstruction/calibration_files.h"

#include <gtest/gtest.h>

#include "config/settings.h"
#include "decoding/reconstructor.h"
#include "fixtures/synthetic_scan.h"
#include "tests/support/capture.h"
#include "tests/support/test_settings.h"
#include "tests/support/test_support.h"

namespace slscan {

namespace {

class CalibrationFolder : public ::testing::Test {
 protected:
  TempFolder folder;
  ScopedWorkingFolder in{folder.path()};
  void SetUp() override { resetSettings(testSettings); }
};

using LoadMatrix = CalibrationFolder;
using LoadCamMatrix = CalibrationFolder;
using LoadCalibration = CalibrationFolder;

}  // namespace

TEST_F(LoadMatrix, LayoutOfTheNumbersDoesNotMatter) {
  writeFile("one_line.txt", "1 2 3 4 5 6 7 8 9\n");
  writeFile("three_lines.txt", "1\t2 3\n4 5 6\n\n7 8 9 10 junk");
  cv::Mat a, b;
  EXPECT_EQ(loadMatrix(3, 3, a, "one_line.txt"), 1);
  EXPECT_EQ(loadMatrix(3, 3, b, "three_lines.txt"), 1);
  ASSERT_EQ(a.type(), CV_32FC1);
  EXPECT_EQ(a.rows, 3);
  EXPECT_EQ(a.at<float>(1, 2), 6);  // row-major
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0);
}

TEST_F(LoadMatrix, NumbersAreSinglePrecision) {
  writeFile("m.txt", "0.1 -1.5e-3 +2.\n");
  cv::Mat m;
  ASSERT_EQ(loadMatrix(3, 1, m, "m.txt"), 1);
  EXPECT_EQ(static_cast<double>(m.at<float>(0)), 0.100000001490116119384765625);
  EXPECT_EQ(m.at<float>(1), -1.5e-3f);
  EXPECT_EQ(m.at<float>(2), 2.0f);
}

TEST_F(LoadMatrix, RejectsFilesItCannotUse) {
  struct Case {
    const char* content;
    const char* message;
  };
  const Case cases[] = {
      {"1 2 3 4 5 6 7", ": it holds only 7 of the 9 numbers needed\n"},
      {"", ": it holds only 0 of the 9 numbers needed\n"},
      {"1 2 3 4 x 6 7 8 9", ": number 5 of 9, \"x\" is not a number\n"},
      {"1 2 3 4 5,0 6 7 8 9", ": number 5 of 9, \"5,0\" is not a number\n"},
      {"1 2 nan 4 5 6 7 8 9", ": number 3 of 9, \"nan\" is not a finite number\n"},
      {"1 2 3 -inf 5 6 7 8 9", ": number 4 of 9, \"-inf\" is not a finite number\n"},
      {"1 2 3 4 5 6 7 8 1e39", ": number 9 of 9, \"1e39\" is too large for single precision\n"},
      {"1 2 3 4 5 6 7 8 -1e400", ": number 9 of 9, \"-1e400\" is too large for single precision\n"},
  };
  for (const Case& c : cases) {
    writeFile("m.txt", c.content);
    cv::Mat m = (cv::Mat_<float>(1, 1) << 42);
    CapturedOutput out;
    std::string problem;
    EXPECT_EQ(loadMatrix(3, 3, m, "m.txt", &problem), -1) << c.content;
    EXPECT_EQ(out.text(), std::string("Error loading file m.txt") + c.message);
    EXPECT_EQ(": " + problem + "\n", c.message);
    EXPECT_EQ(m.total(), 1u);  // left as it was
    EXPECT_EQ(m.at<float>(0), 42);
  }
}

TEST_F(LoadMatrix, MissingFileLeavesTheSlot) {
  cv::Mat m;
  CapturedOutput out;
  EXPECT_EQ(loadMatrix(5, 1, m, "reconstruction/input/none.txt"), -1);
  EXPECT_EQ(out.text(), "Error loading file reconstruction/input/none.txt\n");
  EXPECT_TRUE(m.empty());
}

TEST_F(LoadCamMatrix, TakesFocalLengthsAndPrincipalPointOnly) {
  writeFile("k.txt", "1000 0 640\n0 1100 480\n0 0 1\n");
  writeFile("skewed.txt", "1000 7.5 640 0.5 1100 480 3 4 5");
  VirtualCamera a, b;
  loadCamMatrix(a, "k.txt");
  loadCamMatrix(b, "skewed.txt");
  for (const VirtualCamera* r : {&a, &b}) {
    EXPECT_EQ(r->fc.x, 1000);
    EXPECT_EQ(r->fc.y, 1100);
    EXPECT_EQ(r->cc.x, 640);
    EXPECT_EQ(r->cc.y, 480);
  }
}

TEST_F(LoadCalibration, FillsBothRecords) {
  testSettings.projWidth = 256;
  testSettings.projHeight = 128;
  writeCalibrationFiles(obliqueRig(), ".");
  writeFile(kCamDistortionPath, "0.1 -0.2 0.003 0.004 5\n");
  Reconstructor r;
  CapturedOutput out;
  r.loadCalibration(testSettings.projWidth, testSettings.projHeight);
  EXPECT_EQ(out.text(), "");
  EXPECT_TRUE(r.calibrationProblems().empty());
  EXPECT_EQ(r.cam->width, 0);
  EXPECT_EQ(r.cam->height, 0);
  EXPECT_EQ(r.proj->width, 256);
  EXPECT_EQ(r.proj->height, 128);
  EXPECT_EQ(r.cam->fc.x, 200);
  EXPECT_EQ(r.proj->cc.y, 64);
  // Only the camera's distortion file exists; the projector shares it.
  EXPECT_EQ(cv::norm(r.cam->distortion, r.proj->distortion, cv::NORM_INF), 0);
  EXPECT_EQ(r.proj->distortion.at<float>(4), 5);
  EXPECT_TRUE(r.cam->rotationMatrix.empty());
  EXPECT_TRUE(r.cam->translationVector.empty());
  EXPECT_EQ(r.proj->rotationMatrix.size(), cv::Size(3, 3));
  EXPECT_EQ(r.proj->translationVector.size(), cv::Size(1, 3));
}

TEST_F(LoadCalibration, OnlyTheMissingFileReports) {
  writeCalibrationFiles(obliqueRig(), ".");
  std::remove(kProjRotationPath);
  Reconstructor r;
  CapturedOutput out;
  r.loadCalibration(testSettings.projWidth, testSettings.projHeight);
  EXPECT_EQ(out.text(), "Error loading file reconstruction/input/proj_rotation_matrix.txt\n");
  EXPECT_TRUE(r.proj->rotationMatrix.empty());
  EXPECT_FALSE(r.proj->translationVector.empty());
  EXPECT_EQ(r.calibrationProblems(),
            std::vector<std::string>{
                "reconstruction/input/proj_rotation_matrix.txt: the file cannot be opened"});
}

TEST_F(LoadCalibration, ProblemsNameTheFileAndWhatIsWrong) {
  struct Case {
    const char* path;
    const char* content;
    const char* problem;
  };
  const Case cases[] = {
      {kCamMatrixPath, "0 0 80 0 200 60 0 0 1",
       "reconstruction/input/cam_matrix.txt: the focal length fx is 0"},
      {kProjMatrixPath, "320 0 128 0 0 64 0 0 1",
       "reconstruction/input/proj_matrix.txt: the focal length fy is 0"},
      {kProjRotationPath, "1 0 0 0 1 0 2 0 0",
       "reconstruction/input/proj_rotation_matrix.txt: the rotation matrix is singular "
       "(determinant 0)"},
      {kProjTranslationPath, "1 2",
       "reconstruction/input/proj_trans_vectror.txt: it holds only 2 of the 3 numbers needed"},
      {kCamDistortionPath, "0 0 0 0 zero",
       "reconstruction/input/cam_distortion.txt: number 5 of 5, \"zero\" is not a number"},
  };
  for (const Case& c : cases) {
    writeCalibrationFiles(obliqueRig(), ".");
    writeFile(c.path, c.content);
    Reconstructor r;
    CapturedOutput out;
    r.loadCalibration(testSettings.projWidth, testSettings.projHeight);
    EXPECT_EQ(r.calibrationProblems(), std::vector<std::string>{c.problem}) << c.path;
  }
}

}  // namespace slscan

/*
 * Runs generateAndSaveGrayCodes in a temporary working folder and checks its return value, console
 * text and PNG files. The file names are relative to that folder, and the projector size comes
 * from the settings. A file that cannot be written is reported without stopping the rest.
 */
#include "patterns/pattern_export_task.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "config/settings.h"
#include "patterns/gray_codes.h"
#include "tests/support/test_settings.h"
#include "tests/support/test_support.h"

namespace slscan {

// Numbers are padded to two digits, so sorting by name keeps the image order.
TEST(GrayCodesSave, FileNamesAroundTen) {
  EXPECT_EQ(GrayCodes::frameFileName(0), "./gray/frame_00.png");
  EXPECT_EQ(GrayCodes::frameFileName(9), "./gray/frame_09.png");
  EXPECT_EQ(GrayCodes::frameFileName(10), "./gray/frame_10.png");
  EXPECT_EQ(GrayCodes::frameFileName(43), "./gray/frame_43.png");
}

TEST(GenerateAndSaveGrayCodes, WritesOnePngPerPatternAndKeepsHigherNumbers) {
  TempFolder folder;
  ScopedWorkingFolder inFolder(folder.path());
  makeFolders("gray");
  // 1280 x 800 gives 2 + 2 * (11 + 10) = 44 images, numbered 0 to 43, so 44 is the first number
  // the task does not use.
  writeFile("gray/frame_44.png", "left from a larger set");
  // testSettings is shared between the tests, so it is reset before the size is set.
  resetSettings(testSettings);
  testSettings.projWidth = 1280;
  testSettings.projHeight = 800;
  testing::internal::CaptureStdout();
  EXPECT_EQ(generateAndSaveGrayCodes(testSettings), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Generating Gray Codes...done!\nSaving...done!\n");
  const std::vector<std::string> files = listFolder("gray");
  // The 44 new images and the older file.
  ASSERT_EQ(files.size(), 45u);
  EXPECT_EQ(files.front(), "frame_00.png");
  EXPECT_EQ(files[43], "frame_43.png");
  EXPECT_EQ(readFile("gray/frame_44.png"), "left from a larger set");

  GrayCodes expected(1280, 800);
  expected.generateGrays();
  for (int i : {0, 1, 2, 21, 43}) {
    // IMREAD_UNCHANGED keeps the single grey channel; the default mode would convert to three and
    // fail the type check.
    const cv::Mat read = cv::imread(GrayCodes::frameFileName(i), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(read.type(), CV_8UC1) << i;
    EXPECT_EQ(cv::norm(read, expected.getImg(i), cv::NORM_INF), 0.0) << i;
  }
}

TEST(GenerateAndSaveGrayCodes, UnwritableFileIsNamedAndOthersStillWritten) {
  TempFolder folder;
  ScopedWorkingFolder inFolder(folder.path());
  makeFolders("gray/frame_03.png");  // a folder in place of one file
  resetSettings(testSettings);
  testSettings.projWidth = 64;
  testSettings.projHeight = 32;
  testing::internal::CaptureStdout();
  // 64 x 32 gives 2 + 2 * (6 + 5) = 24 images, of which one fails and makes the result 1.
  EXPECT_EQ(generateAndSaveGrayCodes(testSettings), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Generating Gray Codes...done!\nSaving...failed!\n"
            "1 of 24 pattern images were not written:\n"
            "  ./gray/frame_03.png: a folder stands in its place\n");
  // 23 images and the folder that blocks the other one.
  EXPECT_EQ(listFolder("gray").size(), 24u);
}

}  // namespace slscan

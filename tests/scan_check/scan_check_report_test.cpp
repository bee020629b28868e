// What the scan check says and where: the report, the console, scan_check.txt,
// and the folder's photo count.

#include "scan_check/scan_check_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "scan_check/scan_photos.h"
#include "tests/support/capture.h"
#include "tests/support/test_support.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace slscan {
namespace {

// A check with fixed figures, so that two reports differ only through their findings.
ScanCheck checkWith(std::vector<ScanFinding> findings) {
  ScanCheck check;
  check.folder = "reconstruction/dataSet/";
  check.numOfPhotos = 42;
  check.projectorSize = {1024, 768};
  check.colStep = 2;
  check.rowStep = 16;
  check.numOfSamples = 60000;
  check.litPercent = 68.25;
  check.driftGray = 9.04;
  check.findings = std::move(findings);
  return check;
}

// The text is a finished sentence that the report must pass on unchanged; the dots are part of it,
// not a shortening.
const ScanFinding kStale{ScanFault::staleFrame, {17, 16}, 0, "photo 17 looks like photo 16: ..."};

TEST(ScanCheckReport, ListsTheFiguresAndEachWarning) {
  const std::string clean = scanCheckReport(checkWith({}));
  // rfind with position 0 finds the text only at the very start, so 0 means that the report begins
  // with it. The steps 2 and 16 must come out as ordinals, and 68.25, which binary holds exactly,
  // is a tie that rounds to the even digit: 68.2.
  EXPECT_EQ(clean.rfind("Scan check of reconstruction/dataSet/: 42 photos for a projector of "
                        "1024 x 768 (zebConfig.xml)\n"
                        "sampled: 60000 pixels (every 2nd pixel of every 16th row), 68.2 % lit",
                        0),
            0u)
      << clean;
  EXPECT_THAT(clean, HasSubstr("exposure drift: 9.0 gray levels (warning above 5)\n"));
  // The comparison runs to the end of the report, so it also proves that nothing follows the
  // closing line.
  EXPECT_EQ(after(clean, "warning above 2 %)\ncodes"),
            " at or beyond the projector size: 0.0 % "
            "of the lit pixels (warning above 2 %)\n"
            "No warnings.\n");
  // The same finding given twice must be listed twice: findings are not merged.
  const std::string warned = scanCheckReport(checkWith({kStale, kStale}));
  EXPECT_THAT(warned, Not(HasSubstr("No warnings")));
  EXPECT_EQ(after(warned, "(warning above 2 %)\nWarning"),
            ": photo 17 looks like photo 16: ...\nWarning: photo 17 looks like photo 16: ...\n");
  // The prefix goes between "Warning: " and the finding's text, so a caller can name the scan a
  // warning belongs to.
  EXPECT_EQ(scanWarnings(checkWith({kStale}), "pose_3: "),
            "Warning: pose_3: photo 17 looks like photo 16: ...\n");
}

TEST(ScanCheckReport, PublishPrintsTheWarningsAndWritesTheFile) {
  TempFolder folder;
  CapturedOutput out;
  // The console gets the warnings alone, while the file gets the whole report with its figures.
  publishScanCheck(checkWith({kStale}), folder.path());
  EXPECT_EQ(out.text(), "Warning: photo 17 looks like photo 16: ...\n");
  EXPECT_EQ(readFile(folder.file("scan_check.txt")), scanCheckReport(checkWith({kStale})));
}

TEST(ScanCheckReport, AFileThatCannotBeWrittenIsSaidOnlyWithWarnings) {
  TempFolder folder;
  // A folder of that name makes the write fail for root as well, which a missing permission would
  // not.
  makeFolders(folder.file("scan_check.txt"));  // a folder in its place
  {
    // The inner block ends this capture before the next one starts.
    CapturedOutput out;
    publishScanCheck(checkWith({}), folder.path());
    EXPECT_EQ(out.text(), "");
  }
  CapturedOutput out;
  // The folder is passed with a trailing slash here, and the message must still show a single
  // slash before the file name.
  publishScanCheck(checkWith({kStale}), folder.path() + "/");
  EXPECT_EQ(out.text(),
            "Warning: photo 17 looks like photo 16: ...\nThe scan check could not be "
            "written to " +
                folder.path() + "/scan_check.txt: a folder stands in its place.\n");
}

TEST(ScanPhotos, CountsLoadsAndSaysWhenTheCountDoesNotFit) {
  TempFolder folder;
  const std::string dir = folder.path() + "/";
  EXPECT_EQ(countNumberedPhotos(dir), 0);
  // 1280 columns need 11 bits and 800 rows need 10, so the set has 2 * (11 + 10) + 2 = 44 photos.
  EXPECT_EQ(missingPhotosText({1280, 800}, 44, dir),
            "The projector size in zebConfig.xml, 1280 x 800, needs 44 photos, but " + dir +
                " holds none (no 1.png): set the size of the projector that took them there, or "
                "scan again.");
  // Photo k is filled with gray level k, so a loaded photo tells which file it came from: index 6
  // must hold 7.
  for (int k = 1; k <= 42; ++k) {
    cv::imwrite(dir + std::to_string(k) + ".png", cv::Mat(6, 8, CV_8UC1, cv::Scalar(k)));
  }
  EXPECT_EQ(countNumberedPhotos(dir), 42);
  EXPECT_EQ(missingPhotosText({1280, 800}, 44, dir),
            "The projector size in zebConfig.xml, 1280 x 800, needs 44 photos, but " + dir +
                " holds 42 (1.png to 42.png): set the size of the projector that took them there, "
                "or scan again.");
  EXPECT_EQ(missingPhotosText({1024, 768}, 42, dir), "");
  std::vector<cv::Mat> photos;
  ASSERT_EQ(loadNumberedPhotos(dir, 42, &photos), "");
  EXPECT_EQ(photos[6].at<std::uint8_t>(0, 0), 7);

  // A photo missing in the middle is not a count that does not fit.
  std::remove((dir + "7.png").c_str());
  // Counting stops at the first gap, so photos 8 to 42 are not counted. Since they exist, the
  // projector size is not blamed, and loading names the missing file instead.
  EXPECT_EQ(countNumberedPhotos(dir), 6);
  EXPECT_EQ(missingPhotosText({1280, 800}, 44, dir), "");
  EXPECT_EQ(loadNumberedPhotos(dir, 42, &photos), dir + "7.png cannot be read as an image");
  // The file is readable again but 3 x 3 instead of 6 x 8, which reaches the size comparison with
  // the first photo.
  cv::imwrite(dir + "7.png", cv::Mat(3, 3, CV_8UC1, cv::Scalar(7)));
  EXPECT_EQ(loadNumberedPhotos(dir, 42, &photos),
            dir + "7.png is not of the size of " + dir + "1.png");
  makeFolders(dir + "43.png");  // a folder is no photo
  EXPECT_EQ(countNumberedPhotos(dir), 42);
}

}  // namespace
}  // namespace slscan

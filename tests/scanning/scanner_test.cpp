/*
 * Runs the scanner's whole task against simulated keys, camera and windows, and compares its
 * console text, photo files and device log with what the scripted keys should bring about. The
 * fixture enters a temporary working folder and fills it with the photo folders and a calibration
 * image, since the paths here are relative. A test then scripts its keys, calls runScanner and
 * examines the status, the kept output, the folders and the log. Tests that loop over cases share
 * one fixture, so they reset the simulated devices between cases and must allow for files that an
 * earlier case left behind.
 */
#include "scanning/scanner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "devices/device_seam.h"
#include "tests/devices/simulated_devices_support.h"
#include "tests/support/test_settings.h"
#include "tests/support/test_support.h"

namespace slscan {

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using seam::kEnter;
using seam::kEscape;
using seam::kSpace;

// 16 x 8 projector: 4 column bits, 3 row bits, 16 patterns. The camera has the
// projector's size, so a default photograph is the pattern itself in BGR.
constexpr int kPatterns = 16;

// These console texts are compared whole, so a changed newline or tab in the scanner's output has
// to be changed here too.
const char* const kCamCalibPrompt =
    "\nPress 'Enter' to capture photos for camera calibration. When you are done press "
    "'Space'.\n\n";
const char* const kProjCalibPrompt =
    "\nPress 'Enter' to capture photos for projector calibration. When you are done press "
    "'Space'.\n\n";
const char* const kSetUpOutput =
    "Starting Scanner...\n\n\n"
    "\t-Generate Gray Codes...done!\n\n"
    "\t-Load Projector Calibration Image...done!\n\n"
    "\t-Setting up Projector and Camera...done!\n\n";
const char* const kReady =
    "System is ready to scan object. Press 'Enter' to start the Automatic Scanning\n";

// The count starts again at 1 for each kind of calibration photo, so a run with 3 and then 2
// photos expects captured(3) followed by captured(2).
std::string captured(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += std::to_string(i) + " image(s) have been captured.\n";
  return text;
}

// The total stays kPatterns even for a run cut short: captureLines(3) ends with "Capture 3 of 16."
std::string captureLines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    text += "Capture " + std::to_string(i) + " of " + std::to_string(kPatterns) + ".\n";
  }
  return text;
}

// The names are sorted as text, not by number, to match the folder listing they are compared with:
// for 16 photos, 10.png to 16.png come between 1.png and 2.png.
std::vector<std::string> numberedPhotos(int count) {
  std::vector<std::string> names;
  for (int i = 1; i <= count; ++i) names.push_back(std::to_string(i) + ".png");
  std::sort(names.begin(), names.end());
  return names;
}

// Keys for the live-view polls (10 ms); the 1, 20 and 100 ms polls of the run
// pass them by.
void liveViewKeys(std::vector<SimulatedKey>& keys, int photos, int endKey) {
  // Keys are appended, so successive calls script successive live views. With 2 photos and kSpace
  // the script grows by Enter, Enter, Space; kSpace moves on to the next stage, kEscape ends the
  // run.
  for (int i = 0; i < photos; ++i) keys.push_back({kEnter, 10});
  keys.push_back({endKey, 10});
}

// No calibration photos, then the scan.
std::vector<SimulatedKey> straightToTheScan() {
  // The first Space leaves the camera calibration, the second the projector calibration, and Enter
  // starts the scan from the ready state.
  std::vector<SimulatedKey> keys;
  liveViewKeys(keys, 0, kSpace);
  liveViewKeys(keys, 0, kSpace);
  keys.push_back({kEnter, 10});
  return keys;
}

class ScannerTest : public SimulatedDevicesTest {
 protected:
  void SetUp() override {
    SimulatedDevicesTest::SetUp();
    // Must come before the folders and cal.png are made, because their relative paths resolve
    // against the working folder.
    working = std::make_unique<ScopedWorkingFolder>(folder.path());
    makeFolders("scan/camCalib");
    makeFolders("scan/projCalib");
    makeFolders("scan/dataSet");
    // Has the projector's 16 x 8 pixels (rows come first in cv::Mat). Its three channels differ,
    // so a photo of it cannot equal a photo of a gray pattern.
    calibrationImage = cv::Mat(8, 16, CV_8UC3, cv::Scalar(10, 200, 90));
    cv::imwrite("scan/cal.png", calibrationImage);
    patterns.generateGrays();
  }
  void TearDown() override {
    working.reset();
    SimulatedDevicesTest::TearDown();
  }

  // Runs task 1 as the menu does; returns the status and keeps the output.
  int runScanner() {
    // The capture begins before the Scanner is built, so text from its constructor is part of
    // output. The Scanner is destroyed on return, after the capture has ended: the device log then
    // includes its destructor's work, but output would not hold text printed there.
    testing::internal::CaptureStdout();
    auto scanner = std::make_unique<Scanner>(1, testSettings);
    const int status = scanner->run().status;
    output = testing::internal::GetCapturedStdout();
    return status;
  }

  // Reads the file as stored, without converting channels or depth, so that a photo saved in
  // another format fails the comparison.
  cv::Mat photo(const std::string& path) { return cv::imread(path, cv::IMREAD_UNCHANGED); }

  // The index counts from 0 while photo files count from 1: photo k of the scan must equal
  // patternPhoto(k - 1).
  cv::Mat patternPhoto(int index) {
    cv::Mat colour;
    cv::cvtColor(patterns.getImg(index), colour, cv::COLOR_GRAY2BGR);
    return colour;
  }

  // The check that released is not negative is needed beside the order check, which a release
  // missing from the log could otherwise pass. The camera number is read at the time of the call,
  // so a test may change camId first.
  void expectTornDown() {
    EXPECT_TRUE(simulatedDevices().openWindows.empty());
    const int released = logIndex("release " + std::to_string(testSettings.camId));
    const int destroyed = logIndex("destroyWindow Projector Window");
    EXPECT_GE(released, 0);
    EXPECT_GT(destroyed, released);  // cameras first, then the projector window
  }

  // Declared before working, so it is destroyed after it: the temporary folder outlives the stay
  // in it.
  TempFolder folder;
  std::unique_ptr<ScopedWorkingFolder> working;
  cv::Mat calibrationImage;
  GrayCodes patterns{16, 8};
  std::string output;
};

TEST_F(ScannerTest, FullRunTakesCalibrationPhotosAndTheScan) {
  std::vector<SimulatedKey> keys;
  liveViewKeys(keys, 3, kSpace);
  liveViewKeys(keys, 2, kSpace);
  // While ready, only Enter starts the scan.
  keys.push_back({kEscape, 10});
  keys.push_back({kSpace, 10});
  keys.push_back({kEnter, 10});
  scriptKeys(keys);

  EXPECT_EQ(runScanner(), 0);
  EXPECT_EQ(output, std::string(kSetUpOutput) + kCamCalibPrompt + captured(3) + kProjCalibPrompt +
                        captured(2) + kReady + captureLines(kPatterns));
  // An empty queue proves that the run took every scripted key, including the Escape and Space
  // that the ready state ignores.
  EXPECT_TRUE(simulatedDevices().keys.empty());

  // These are assertions because the loops below open the files by number.
  ASSERT_EQ(listFolder("scan/camCalib"), numberedPhotos(3));
  ASSERT_EQ(listFolder("scan/projCalib"), numberedPhotos(2));
  ASSERT_EQ(listFolder("scan/dataSet"), numberedPhotos(kPatterns));
  // Camera calibration under pattern 0, projector calibration under cal.png.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_TRUE(sameImage(photo("scan/camCalib/" + std::to_string(i) + ".png"), patternPhoto(0)));
  }
  for (int i = 1; i <= 2; ++i) {
    EXPECT_TRUE(sameImage(photo("scan/projCalib/" + std::to_string(i) + ".png"), calibrationImage));
  }
  for (int k = 1; k <= kPatterns; ++k) {
    EXPECT_TRUE(sameImage(photo("scan/dataSet/" + std::to_string(k) + ".png"), patternPhoto(k - 1)))
        << "photo " << k;
  }
  expectTornDown();
}

TEST_F(ScannerTest, EscapeEndsTheRunInEachState) {
  struct EscapeCase {
    const char* name;
    std::vector<SimulatedKey> keys;
    int camCalibPhotos, projCalibPhotos, scanPhotos;
    std::string outputAfterSetUp;
    cv::Mat lastShown;  // on the projector when the run ended
  };
  std::vector<SimulatedKey> inCamCalib, inProjCalib, inScan;
  liveViewKeys(inCamCalib, 1, kEscape);
  liveViewKeys(inProjCalib, 2, kSpace);
  liveViewKeys(inProjCalib, 1, kEscape);
  liveViewKeys(inScan, 1, kSpace);
  liveViewKeys(inScan, 1, kSpace);
  inScan.push_back({kEnter, 10});
  // The polls after patterns 1, 2 and 3 of the scan; pattern 3 gets no photo.
  for (int key : {-1, -1, kEscape}) inScan.push_back({key, 100});

  // In the scan case patterns 0, 1 and 2 have become photos 1 to 3 when Escape arrives with
  // pattern 3 on the projector: hence 3 photos, but patterns.getImg(3) as the last image shown.
  const std::vector<EscapeCase> cases = {
      {"camera calibration", inCamCalib, 1, 0, 0, kCamCalibPrompt + captured(1),
       patterns.getImg(0)},
      {"projector calibration", inProjCalib, 2, 1, 0,
       kCamCalibPrompt + captured(2) + kProjCalibPrompt + captured(1), calibrationImage},
      {"automatic scan", inScan, 1, 1, 3,
       kCamCalibPrompt + captured(1) + kProjCalibPrompt + captured(1) + kReady + captureLines(3),
       patterns.getImg(3)},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    resetSimulatedDevices();
    // Photos of the case before would spoil the counts: the second case leaves 2 camera
    // calibration photos, and the third expects 1.
    for (const char* sub : {"scan/camCalib", "scan/projCalib", "scan/dataSet"}) {
      for (const std::string& name : listFolder(sub))
        std::remove((std::string(sub) + "/" + name).c_str());
    }
    scriptKeys(c.keys);
    EXPECT_EQ(runScanner(), 0);
    EXPECT_EQ(output, kSetUpOutput + c.outputAfterSetUp);
    EXPECT_TRUE(simulatedDevices().keys.empty());
    EXPECT_EQ(listFolder("scan/camCalib"), numberedPhotos(c.camCalibPhotos));
    EXPECT_EQ(listFolder("scan/projCalib"), numberedPhotos(c.projCalibPhotos));
    EXPECT_EQ(listFolder("scan/dataSet"), numberedPhotos(c.scanPhotos));
    EXPECT_TRUE(sameImage(shownIn(kProjectorWindowName).back(), c.lastShown));
    expectTornDown();
  }
}

// The failure comes back as a value (the shell prints the key prompt, waits
// and ends the process: EndTask in tests/app), before any window opens.
TEST_F(ScannerTest, UnreadableCalibrationImageIsReturnedBeforeAnyWindow) {
  struct Case {
    const char* name;
    const char* content;  // of scan/cal.png; nullptr: removed
  };
  for (const Case& c : {Case{"missing", nullptr}, Case{"not an image", "a text\n"}}) {
    SCOPED_TRACE(c.name);
    std::remove("scan/cal.png");
    if (c.content != nullptr) writeFile("scan/cal.png", c.content);
    testing::internal::CaptureStdout();
    // Runs the Scanner directly because runScanner returns only the status and would drop the
    // failure.
    const TaskResult result = Scanner(1, testSettings).run();
    output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result.status, -1);
    ASSERT_TRUE(result.failure);
    EXPECT_EQ(result.failure->message, "\nError: Projector Calibration Image not found.");
    EXPECT_EQ(result.failure->file, "scan/cal.png");
    // The text stops before "done!" and does not contain the failure message, which is handed back
    // instead of printed.
    EXPECT_EQ(output,
              "Starting Scanner...\n\n\n\t-Generate Gray Codes...done!\n\n\t-Load Projector "
              "Calibration Image...");
    EXPECT_EQ(loggedWith("namedWindow").size(), 0u);
  }
}

TEST_F(ScannerTest, CameraFailureEndsTheRunWithStatusOne) {
  struct FailureCase {
    const char* name;
    bool opens;
    int frames;  // delivered before the camera stops
    std::string message;
    int scanPhotos;
  };
  // In the last case the camera delivers 2 + 15 + 1 = 18 frames: two for the live views, three for
  // each of photos 1 to 5, and one for photo 6, which therefore is not saved.
  const std::vector<FailureCase> cases = {
      {"does not open", false, -1, "Error: camera 4 could not be opened.", 0},
      {"no frame", true, 0, "Error: camera 4 delivered no picture.", 0},
      // Live views: 2 frames; photo k of the scan: 3 frames each.
      {"stops during the scan", true, 2 + 3 * 5 + 1, "Error: camera 4 delivered no picture.", 5},
  };
  testSettings.camId = 4;
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    resetSimulatedDevices();
    simulatedDevices().cameraOpens = c.opens;
    simulatedDevices().framesBeforeFailure = c.frames;
    scriptKeys(straightToTheScan());
    EXPECT_EQ(runScanner(), 1);
    EXPECT_THAT(output, HasSubstr(c.message)) << output;
    // The loop does not empty scan/dataSet, so the case that leaves photos has to stand last; a
    // case after it would find its 5 files too.
    EXPECT_EQ(listFolder("scan/dataSet"), numberedPhotos(c.scanPhotos));
    EXPECT_TRUE(simulatedDevices().openWindows.empty());
    EXPECT_GE(logIndex("destroyWindow Projector Window"), 0);
    // A camera that never opened has no release to look for, so that case checks only the window.
    if (c.opens) expectTornDown();
  }
}

TEST_F(ScannerTest, UnusablePhotoFolderStopsBeforeAnyWindow) {
  struct FolderCase {
    const char* name;
    std::string folder;  // made unusable
    bool replaceWithFile;
    std::string message;
  };
  const std::vector<FolderCase> cases = {
      {"camera calibration missing", "scan/camCalib", false,
       "Error: the photo folder \"scan/camCalib/\" does not exist.\n"},
      {"scan folder is a file", "scan/dataSet", true,
       "Error: the photo folder \"scan/dataSet/\" is not a folder.\n"},
      {"projector calibration missing", "scan/projCalib", false,
       "Error: the photo folder \"scan/projCalib/\" does not exist.\n"},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    resetSimulatedDevices();
    // rmdir removes only an empty folder, which holds here because the run ends before any photo
    // is taken.
    rmdir(c.folder.c_str());
    if (c.replaceWithFile) writeFile(c.folder, "not a folder");
    EXPECT_EQ(runScanner(), 1);
    EXPECT_EQ(after(output, "Image...done!\n\n"),
              "\n" + c.message +
                  "Create the folders \"scan/camCalib/\", \"scan/projCalib/\" and "
                  "\"scan/dataSet/\" in the working folder, writable, and start again.\n");
    // An empty log shows that neither a camera nor a window was touched.
    EXPECT_TRUE(simulatedDevices().log.empty());
    // Removes the file standing in the folder's place, if there is one, and restores the folder,
    // so that the next case has just its own folder unusable.
    std::remove(c.folder.c_str());
    makeFolders(c.folder);
  }
}

TEST_F(ScannerTest, ReadOnlyPhotoFolderIsNamed) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  // Leaves the folder readable and searchable but not writable. Being empty, it can still be
  // deleted afterwards, which needs write permission only on its parent.
  chmod("scan/projCalib", 0555);
  EXPECT_EQ(runScanner(), 1);
  EXPECT_NE(output.find("Error: the photo folder \"scan/projCalib/\" is not writable."),
            std::string::npos)
      << output;
}

TEST_F(ScannerTest, PhotoThatCannotBeWrittenIsReportedAndTheScanGoesOn) {
  makeFolders("scan/dataSet/5.png");  // a folder where photo 5 should go
  scriptKeys(straightToTheScan());
  EXPECT_EQ(runScanner(), 0);
  // The error for photo 5 comes before the line "Capture 5 of 16.", and that line is printed
  // although no file was written.
  EXPECT_NE(output.find("Capture 4 of 16.\nError: the photo \"scan/dataSet/5.png\" could not be "
                        "written: a folder stands in its place.\nCapture 5 of 16.\n"),
            std::string::npos)
      << output;
  // Photo 6 still shows pattern 5, so the failed write does not shift the numbering.
  EXPECT_TRUE(sameImage(photo("scan/dataSet/6.png"), patternPhoto(5)));
  // The 16 entries are 15 photos and the folder named 5.png.
  EXPECT_EQ(listFolder("scan/dataSet").size(), static_cast<std::size_t>(kPatterns));
}

TEST_F(ScannerTest, UnusableProjectorSizeEndsWithStatusOne) {
  // A negative height stops the run while the patterns are made, before the starting line is
  // printed or any device is used.
  testSettings.projHeight = -3;
  EXPECT_EQ(runScanner(), 1);
  EXPECT_THAT(output, Not(HasSubstr("Starting Scanner"))) << output;
  EXPECT_THAT(output, HasSubstr("Error: cannot make the patterns")) << output;
  EXPECT_TRUE(simulatedDevices().log.empty());
}

}  // namespace

}  // namespace slscan

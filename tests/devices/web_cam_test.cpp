/*
 * Runs WebCam against simulated devices that stand in for the camera and the keyboard and keep a
 * log of the calls made on them. A test first sets the simulated state, then builds a WebCam and
 * usually takes photos into a temporary folder, and compares the log, the printed messages and the
 * PNG files with what it expects. The state is shared through simulatedDevices(), so a setting
 * must be in place before the call that depends on it.
 */
#include "devices/web_cam.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "tests/devices/simulated_devices_support.h"
#include "tests/support/test_support.h"

namespace slscan {

namespace {

using WebCamTest = SimulatedDevicesTest;

// A camera whose n-th frame has every pixel n.
void numberTheFrames() {
  simulatedDevices().photograph = [](const cv::Mat&) {
    // framesGrabbed does not yet count the frame being made, hence the + 1: the first frame has
    // pixels of 1, the third of 3.
    const int n = simulatedDevices().framesGrabbed + 1;
    return cv::Mat(6, 10, CV_8UC3, cv::Scalar::all(n));
  };
}

TEST_F(WebCamTest, SavesTheThirdOfThreeFramesAtFullSize) {
  TempFolder folder;
  numberTheFrames();
  WebCam webCam(2, 10, 6);
  scriptKeys({{32, 20}});  // pressed during the photo: dropped
  webCam.captureImg(folder.path() + "/");
  webCam.captureImg(folder.path() + "/");

  // imgNum is the number of the next photo: it starts at 1, so two photos leave it at 3.
  EXPECT_EQ(webCam.imgNum, 3);
  EXPECT_TRUE(simulatedDevices().keys.empty());
  // Six reads are three frames for each of the two photos, and the four waits below are two for
  // each.
  EXPECT_EQ(loggedWith("read").size(), 6u);
  EXPECT_EQ(loggedWith("waitKey 20 ").size(), 4u);
  const cv::Mat first = cv::imread(folder.file("1.png"), cv::IMREAD_UNCHANGED);
  const cv::Mat second = cv::imread(folder.file("2.png"), cv::IMREAD_UNCHANGED);
  EXPECT_TRUE(sameImage(first, cv::Mat(6, 10, CV_8UC3, cv::Scalar::all(3))));
  // Frame 6, not 4: the second photo reads three new frames as well and keeps the last of them.
  EXPECT_TRUE(sameImage(second, cv::Mat(6, 10, CV_8UC3, cv::Scalar::all(6))));
  EXPECT_EQ(listFolder(folder.path()), (std::vector<std::string>{"1.png", "2.png"}));
}

TEST_F(WebCamTest, OpensTheCameraAndAsksForTheFrameSize) {
  WebCam webCam(3, 40, 30);
  EXPECT_FALSE(webCam.cameraFailed);
  EXPECT_EQ(webCam.imgNum, 1);
  EXPECT_FALSE(webCam.liveViewOn);
  EXPECT_EQ(simulatedDevices().log,
            (std::vector<std::string>{"openCapture 3", "setCaptureProperty 3 40",
                                      "setCaptureProperty 4 30"}));
}

TEST_F(WebCamTest, FrameSizeOfTheSettingsIsOnlyARequest) {
  // 0, negative or huge sizes from the configuration go to the camera as they
  // are; the photo has the size the camera delivers.
  TempFolder folder;
  numberTheFrames();
  WebCam webCam(1, 2147483647, -1);
  EXPECT_FALSE(webCam.cameraFailed);
  EXPECT_EQ(
      loggedWith("setCaptureProperty"),
      (std::vector<std::string>{"setCaptureProperty 3 2147483647", "setCaptureProperty 4 -1"}));
  webCam.captureImg(folder.path() + "/");
  // cv::Size is width by height, while the simulated frame is made as 6 rows by 10 columns.
  EXPECT_EQ(cv::imread(folder.file("1.png")).size(), cv::Size(10, 6));
}

TEST_F(WebCamTest, UnwritablePhotoIsReportedAndTheNumberAdvances) {
  TempFolder folder;
  makeFolders(folder.file("1.png"));  // a folder where the photo should go
  WebCam webCam(0, 16, 8);
  testing::internal::CaptureStdout();
  webCam.captureImg(folder.path() + "/");
  webCam.captureImg(folder.path() + "/");
  const std::string output = testing::internal::GetCapturedStdout();
  // Both photos were taken under one stdout capture, so the exact match also shows that the second
  // printed nothing.
  EXPECT_EQ(output, "Error: the photo \"" + folder.file("1.png") +
                        "\" could not be written: a folder stands in its place.\n");
  EXPECT_EQ(webCam.imgNum, 3);
  EXPECT_FALSE(webCam.cameraFailed);
  EXPECT_TRUE(fileExists(folder.file("2.png")));
}

TEST_F(WebCamTest, CameraFailuresAreReportedWithTheIndex) {
  {
    simulatedDevices().cameraOpens = false;
    testing::internal::CaptureStdout();
    WebCam webCam(7, 16, 8);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nError: camera 7 could not be opened. Check that it is connected and that "
              "\"Camera\" -> \"ID\" in zebConfig.xml is its device index.\n");
    EXPECT_TRUE(webCam.cameraFailed);
    EXPECT_TRUE(loggedWith("setCaptureProperty").empty());
  }
  // Without the reset cameraOpens would still be false, and the next camera would fail on opening
  // instead of on reading.
  resetSimulatedDevices();
  {
    TempFolder folder;
    // Two frames arrive and the third fails. The photo is the third frame, so the two good ones
    // must not leave a file.
    simulatedDevices().framesBeforeFailure = 2;
    WebCam webCam(5, 16, 8);
    testing::internal::CaptureStdout();
    webCam.captureImg(folder.path() + "/");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nError: camera 5 delivered no picture. Check that it is connected and not used "
              "by another program.\n");
    EXPECT_TRUE(webCam.cameraFailed);
    EXPECT_TRUE(listFolder(folder.path()).empty());
  }
  // The inner scope has ended, so the second WebCam is already destroyed when the log is searched.
  EXPECT_EQ(loggedWith("release").back(), "release 5");
}

}  // namespace

}  // namespace slscan

/*
 * Runs CameraController::liveView on simulated devices and checks what it returns, prints, saves
 * and logs. A test queues its keys first, because the view returns only once it has ended; the
 * view then shows a frame per cycle and acts on the key it polled. Space ends it with true, Escape
 * or a camera without pictures with false. Keys, log and shown frames live in the state behind
 * simulatedDevices(), while photos go to the fixture's temporary folder.
 */
#include "devices/camera_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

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

class LiveViewTest : public SimulatedDevicesTest {
 protected:
  std::string photoFolder() const { return folder.path() + "/"; }
  std::vector<std::string> photos() const { return listFolder(folder.path()); }

  TempFolder folder;
};

TEST_F(LiveViewTest, EnterSavesPhotosAndSpaceEnds) {
  CameraController controller(1, testSettings.camId, testSettings.camWidth, testSettings.camHeight);
  // Six entries make six cycles: the three Enters save 1.png to 3.png, -1 (no key) and 'x' only
  // let another frame be shown, and Space ends the view in the sixth.
  scriptKeys({{kEnter, 10}, {-1, 10}, {kEnter, 10}, {'x', 10}, {kEnter, 10}, {kSpace, 10}});
  testing::internal::CaptureStdout();
  EXPECT_TRUE(controller.liveView(photoFolder()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "1 image(s) have been captured.\n2 image(s) have been captured.\n"
            "3 image(s) have been captured.\n");
  // Comparing the whole listing also catches a stray file or a skipped number.
  EXPECT_EQ(photos(), (std::vector<std::string>{"1.png", "2.png", "3.png"}));
  EXPECT_FALSE(controller.webCam->liveViewOn);

  const auto& log = simulatedDevices().log;
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[3], "namedWindow Scanner Window 1");
  EXPECT_EQ(log[4], "resizeWindow Scanner Window 640 480");
  EXPECT_EQ(log[log.size() - 2], "destroyWindow Scanner Window");
  // HighGUI handles window events only inside waitKey, so a poll has to follow destroyWindow; the
  // script is used up by then, hence -1.
  EXPECT_EQ(log.back(), "waitKey 100 -> -1");
  // One frame shown per cycle, reduced to 640 x 480; photos stay at camera size.
  const std::vector<cv::Mat> shown = shownIn(kScannerWindowName);
  EXPECT_EQ(shown.size(), 6u);
  for (const cv::Mat& image : shown) EXPECT_EQ(image.size(), cv::Size(640, 480));
  EXPECT_EQ(cv::imread(folder.file("3.png")).size(), cv::Size(16, 8));
}

TEST_F(LiveViewTest, EscapeEndsWithFalseAndNextViewGoesOnNumbering) {
  CameraController controller(1, testSettings.camId, testSettings.camWidth, testSettings.camHeight);
  scriptKeys({{kEnter, 10}, {kEscape, 10}});
  testing::internal::CaptureStdout();
  EXPECT_FALSE(controller.liveView(photoFolder()));
  // Queued only now, after the Escape has ended the first view; the same controller is used again
  // because it carries the file number.
  scriptKeys({{kEnter, 10}, {kSpace, 10}});
  EXPECT_TRUE(controller.liveView(photoFolder()));
  // The count starts again at 1, the file number does not.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "1 image(s) have been captured.\n1 image(s) have been captured.\n");
  EXPECT_EQ(photos(), (std::vector<std::string>{"1.png", "2.png"}));
  // Holds the number of the next photo: 1.png and 2.png are saved, so 3.
  EXPECT_EQ(controller.webCam->imgNum, 3);
}

TEST_F(LiveViewTest, KeyDuringAPhotoIsLost) {
  CameraController controller(1, testSettings.camId, testSettings.camWidth, testSettings.camHeight);
  // The Space falls into the photo's 20 ms poll; the Escape then ends the view.
  scriptKeys({{kEnter, 10}, {kSpace, 20}, {kEscape, 10}});
  testing::internal::CaptureStdout();
  // The result tells which key got through: true would mean that the Space had ended the view.
  EXPECT_FALSE(controller.liveView(photoFolder()));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(photos(), std::vector<std::string>{"1.png"});
}

TEST_F(LiveViewTest, LiveFrameIsTheCameraPictureResized) {
  // A camera picture with a left and a right half tells a resize from a crop.
  simulatedDevices().photograph = [](const cv::Mat&) {
    cv::Mat frame(8, 16, CV_8UC3, cv::Scalar::all(0));
    frame.colRange(8, 16).setTo(cv::Scalar(255, 0, 0));
    return frame;
  };
  CameraController controller(1, testSettings.camId, testSettings.camWidth, testSettings.camHeight);
  scriptKeys({{kSpace, 10}});
  EXPECT_TRUE(controller.liveView(photoFolder()));
  const cv::Mat shown = shownIn(kScannerWindowName).at(0);
  EXPECT_EQ(shown.type(), CV_8UC3);
  // Each of the 16 camera columns becomes 640 / 16 = 40 shown columns, so the halves meet at
  // column 320. Columns 100 and 540 lie 220 away from it, out of reach of any blending at the
  // edge.
  EXPECT_EQ(shown.at<cv::Vec3b>(240, 100), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(shown.at<cv::Vec3b>(240, 540), cv::Vec3b(255, 0, 0));
  // Each cycle grabs a new frame before retrieving it.
  EXPECT_EQ(loggedWith("grab").size(), 1u);
  EXPECT_EQ(loggedWith("retrieve").size(), 1u);
}

TEST_F(LiveViewTest, CameraWithoutFramesEndsTheViewWithFalse) {
  for (int frames : {0, 1}) {
    SCOPED_TRACE(frames);
    resetSimulatedDevices();
    // With 0 the first live frame already fails; with 1 that frame is shown and the Enter starts a
    // photo that gets no picture. Set it after the reset, which starts each run afresh.
    simulatedDevices().framesBeforeFailure = frames;  // 1: fails inside the photo
    CameraController controller(1, testSettings.camId, testSettings.camWidth,
                                testSettings.camHeight);
    scriptKeys({{kEnter, 10}});
    testing::internal::CaptureStdout();
    EXPECT_FALSE(controller.liveView(photoFolder()));
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_THAT(output, HasSubstr("Error: camera 0 delivered no picture.")) << output;
    EXPECT_THAT(output, Not(HasSubstr("captured"))) << output;
    EXPECT_TRUE(controller.webCam->cameraFailed);
    EXPECT_TRUE(simulatedDevices().openWindows.empty());
    EXPECT_TRUE(photos().empty());
  }
}

}  // namespace

}  // namespace slscan

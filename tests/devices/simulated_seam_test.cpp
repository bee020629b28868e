/*
 * Pins down the behaviour of the simulated keys and camera that the task tests build on. Polls
 * take keys in script order, and the camera pictures what the projector window shows.
 */
#include "devices/simulated_seam.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "devices/device_seam.h"
#include "tests/devices/simulated_devices_support.h"

namespace slscan {

namespace {

using SimulatedSeam = SimulatedDevicesTest;

TEST_F(SimulatedSeam, KeyWaitsForAPollOfItsDelay) {
  // The polls of 100 and 20 ms leave the 13 waiting for its 10 ms poll. The 27 has delay 0, so the
  // next poll takes it, whatever its length.
  scriptKeys({{13, 10}, {27, 0}});
  EXPECT_EQ(seam::waitKey(100), -1);
  EXPECT_EQ(seam::waitKey(20), -1);
  EXPECT_EQ(seam::waitKey(10), 13);
  EXPECT_EQ(seam::waitKey(100), 27);
  EXPECT_EQ(seam::waitKey(10), -1);
}

TEST_F(SimulatedSeam, EndlessPollingAfterTheScriptThrows) {
  // Three empty polls are allowed and the fourth throws, so a loop whose script lacks an ending
  // key fails instead of hanging.
  simulatedDevices().idlePollLimit = 3;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(seam::waitKey(10), -1);
  EXPECT_THROW(seam::waitKey(10), std::runtime_error);
}

TEST_F(SimulatedSeam, CameraPhotographsTheProjectorWindow) {
  seam::Capture capture;
  ASSERT_TRUE(seam::openCapture(capture, 0));
  seam::setCaptureProperty(capture, seam::kFrameWidth, 8);
  seam::setCaptureProperty(capture, seam::kFrameHeight, 4);
  cv::Mat frame;
  ASSERT_TRUE(seam::read(capture, frame));
  EXPECT_TRUE(sameImage(frame, cv::Mat(4, 8, CV_8UC3, cv::Scalar::all(0))));  // nothing shown yet

  // Left half black, right half white, at twice the camera's size.
  cv::Mat pattern(8, 16, CV_8UC1, cv::Scalar(0));
  pattern.colRange(8, 16).setTo(255);
  seam::showImage("Projector Window", pattern);
  // Shown last, yet it must not appear in the camera's picture.
  seam::showImage("Scanner Window", cv::Mat(8, 16, CV_8UC1, cv::Scalar(9)));
  ASSERT_TRUE(seam::read(capture, frame));
  // Halving 16 columns to 8 moves the edge from column 8 to 4.
  cv::Mat expected(4, 8, CV_8UC3, cv::Scalar::all(0));
  expected.colRange(4, 8).setTo(cv::Scalar::all(255));
  EXPECT_TRUE(sameImage(frame, expected));
  EXPECT_EQ(simulatedDevices().framesGrabbed, 2);
}

}  // namespace

}  // namespace slscan

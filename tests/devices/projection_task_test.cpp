/*
 * Runs projectGrayCodes on simulated devices and compares the images shown, the device log and the
 * console text with what a list of scripted keys should give. The task polls once before its loop
 * and drops that key; each cycle then polls, shows the current pattern and only afterwards applies
 * the key. Enter therefore takes effect one cycle later, and the cycle that reads Escape still
 * shows its pattern. The last test checks Projector alone.
 */
#include "devices/projection_task.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "devices/device_seam.h"
#include "devices/projector.h"
#include "patterns/gray_codes.h"
#include "tests/devices/simulated_devices_support.h"
#include "tests/support/test_settings.h"

namespace slscan {

using ::testing::HasSubstr;

namespace {

using ProjectGrayCodesTest = SimulatedDevicesTest;

using seam::kEnter;
using seam::kEscape;
using seam::kSpace;

// The poll before the loop shows nothing, so keys has one entry more than shown.
struct ProjectionCase {
  const char* name;
  std::vector<int> keys;   // one per poll; the first goes to the poll before the loop
  std::vector<int> shown;  // pattern index shown in each cycle
};

// 16 x 8 projector: 4 column bits, 3 row bits, 16 patterns.
std::vector<int> wrapKeys() {
  // 18 polls: the dropped one, 16 Enters read while patterns 0 to 15 are shown, and the Escape,
  // whose cycle shows pattern 0 again.
  std::vector<int> keys{-1};
  keys.insert(keys.end(), 16, kEnter);
  keys.push_back(kEscape);
  return keys;
}

std::vector<int> wrapShown() {
  std::vector<int> shown;
  for (int i = 0; i < 16; ++i) shown.push_back(i);
  shown.push_back(0);  // Enter on the last pattern goes back to the first
  return shown;
}

TEST_F(ProjectGrayCodesTest, KeysStepThroughThePatterns) {
  const std::vector<ProjectionCase> cases = {
      {"first poll's key dropped, Escape at once", {kEnter, kEscape}, {0}},
      {"Enter steps on the next cycle", {-1, kEnter, kEnter, -1, kEscape}, {0, 1, 2, 2}},
      {"other keys keep the pattern",
       {-1, kSpace, 'a', 10, kEnter, 0, kEscape},
       {0, 0, 0, 0, 1, 1}},
      {"Enter on the last pattern wraps", wrapKeys(), wrapShown()},
  };
  // Made apart from the task as the reference; its size must match the projector size in
  // testSettings.
  GrayCodes expected(16, 8);
  expected.generateGrays();
  for (const ProjectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the log and images of the case before, which would otherwise add to the counts below.
    resetSimulatedDevices();
    for (int key : c.keys) simulatedDevices().keys.push_back({key, 10});
    testing::internal::CaptureStdout();
    EXPECT_EQ(projectGrayCodes(testSettings), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Generating Gray Codes...done!\nPress 'Enter to change projected code");
    // A key left over would mean that the loop ended before the Escape.
    EXPECT_TRUE(simulatedDevices().keys.empty());
    const std::vector<cv::Mat> shown = shownIn(kProjectorWindowName);
    ASSERT_EQ(shown.size(), c.shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
      EXPECT_TRUE(sameImage(shown[i], expected.getImg(c.shown[i]))) << "cycle " << i;
    }
    // Every poll waits 10 ms.
    EXPECT_EQ(loggedWith("waitKey").size(), c.keys.size());
    // The space after 10 keeps a 100 ms poll from matching. Both counts being equal to the number
    // of keys shows that no poll had another wait and none followed the Escape.
    EXPECT_EQ(loggedWith("waitKey 10 ").size(), c.keys.size());
  }
}

TEST_F(ProjectGrayCodesTest, OpensTheFullScreenWindowAndLeavesItOpen) {
  scriptKeys({{kEscape, 0}, {kEscape, 0}});
  testing::internal::CaptureStdout();
  ASSERT_EQ(projectGrayCodes(testSettings), 0);
  testing::internal::GetCapturedStdout();
  const std::vector<std::string> expected = {
      "namedWindow Projector Window 16",
      "moveWindow Projector Window 300 -20",
      "resizeWindow Projector Window 16 8",
      "setFullScreen Projector Window",
      "waitKey 10 -> 27",  // the poll before the loop takes the Escape: dropped
      "waitKey 10 -> 27",
      "showImage Projector Window"};
  const auto& log = simulatedDevices().log;
  ASSERT_GE(log.size(), expected.size());
  // Only the start of the log is compared, in order; the size check above keeps the end iterator
  // inside the log.
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + expected.size()), expected);
  EXPECT_TRUE(loggedWith("destroyWindow").empty());
  EXPECT_EQ(simulatedDevices().openWindows.count(kProjectorWindowName), 1u);
}

TEST_F(ProjectGrayCodesTest, UnusableProjectorSizeOpensNoWindow) {
  testSettings.projWidth = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(projectGrayCodes(testSettings), 1);
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_THAT(output, HasSubstr("Error: cannot make the patterns")) << output;
  // An empty log shows that the size is refused before any device call, not just before the window
  // opens.
  EXPECT_TRUE(simulatedDevices().log.empty());
}

// Uses no fixture, so it resets the shared devices itself, before and after.
TEST(Projector, TwoProjectorsShareOneWindow) {
  resetSimulatedDevices();
  Projector first(16, 8, testSettings.projWinX, testSettings.projWinY);
  Projector second(16, 8, testSettings.projWinX, testSettings.projWinY);
  const cv::Mat grey(8, 16, CV_8UC1, cv::Scalar(7));
  second.showImg(grey);
  // Both projectors open a window of the same name, so the set holds one entry and the image sent
  // through second appears there.
  EXPECT_EQ(simulatedDevices().openWindows, std::set<std::string>{kProjectorWindowName});
  EXPECT_TRUE(sameImage(simulatedDevices().shown[kProjectorWindowName], grey));
  resetSimulatedDevices();
}

}  // namespace

}  // namespace slscan

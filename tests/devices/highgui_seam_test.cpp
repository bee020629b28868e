// The real programs on the real HighGUI, under a private Xvfb server: windows
// are found with xdotool, keys sent with xdotool, and what the screen shows is
// read from xwd screenshots. Screen positions are X root pixels (x, y).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "config/settings.h"
#include "patterns/gray_codes.h"
#include "tests/devices/child_process.h"
#include "tests/devices/xwd_image.h"
#include "tests/support/test_settings.h"
#include "tests/support/test_support.h"

namespace slscan {

using ::testing::HasSubstr;

namespace {

using namespace std::chrono_literals;

// A wide screen whose right part plays the projector's display.
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 600;
constexpr int kProjectorDisplayX = 960;
// The projector window's configured place, on the projector's display.
constexpr int kProjWinX = 1000;
constexpr int kProjWinY = 40;
constexpr int kProjWidth = 64;
constexpr int kProjHeight = 32;

class XServerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new TempFolder;
    // -displayfd 1: the server picks a free display and writes its number.
    server = new ChildProcess(
        {"Xvfb", "-displayfd", "1", "-screen", "0",
         std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24", "-nolisten",
         "tcp"},
        folder->path());
    const bool started = waitUntil(
        [] { return server->output().find('\n') != std::string::npos || !server->running(); }, 10s);
    std::istringstream number(server->output());
    int display = -1;
    if (started && server->running() && number >> display) {
      displayName = ":" + std::to_string(display);
      // Declares the projector's display as a second monitor. Xvfb may ignore
      // it; the window's position then still lies on the right of the screen.
      runTool(
          {"xrandr", "--setmonitor", "projector",
           std::to_string(kScreenWidth - kProjectorDisplayX) + "/85x" +
               std::to_string(kScreenHeight) + "/159+" + std::to_string(kProjectorDisplayX) + "+0",
           "none"},
          environment(), 5s);
    } else {
      skipReason = "no X server: Xvfb (Debian package xvfb) did not start a display" +
                   (server->errors().empty() ? std::string() : ": " + server->errors());
    }
  }

  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
    delete folder;
    folder = nullptr;
  }

  void SetUp() override {
    if (displayName.empty()) GTEST_SKIP() << skipReason;
    makeFolders(runtimeFolder.path());
    chmod(runtimeFolder.path().c_str(), 0700);
  }

  static std::vector<std::string> environment() {
    return {"DISPLAY=" + displayName, "QT_QPA_PLATFORM=xcb"};
  }

  // The programs' environment. Qt keeps allocations until the process ends,
  // which the leak checker of a sanitizer build would take for leaks.
  std::vector<std::string> programEnvironment() const {
    std::vector<std::string> env = environment();
    env.push_back("XDG_RUNTIME_DIR=" + runtimeFolder.path());
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    return env;
  }

  // A working folder with a configuration for a small projector at the
  // projector window position, and camera camId.
  void writeConfiguration(int camId) {
    resetSettings(testSettings);
    testSettings.projWidth = kProjWidth;
    testSettings.projHeight = kProjHeight;
    testSettings.camId = camId;
    testSettings.camWidth = kProjWidth;
    testSettings.camHeight = kProjHeight;
    testSettings.projWinX = kProjWinX;
    testSettings.projWinY = kProjWinY;
    writeFile(work.file(kConfigFileName), configDocument(testSettings));
  }

  void makeScanFolders() {
    for (const char* sub : {"scan/camCalib", "scan/projCalib", "scan/dataSet"}) {
      makeFolders(work.file(sub));
    }
    cv::imwrite(work.file("scan/cal.png"),
                cv::Mat(kProjHeight, kProjWidth, CV_8UC3, cv::Scalar(40, 160, 220)));
  }

  std::string findWindow(const std::string& name) {
    std::string id;
    waitUntil(
        [&] {
          const ToolRun search =
              runTool({"xdotool", "search", "--onlyvisible", "--name", name}, environment(), 5s);
          std::istringstream ids(search.output);
          return search.status == 0 && static_cast<bool>(ids >> id);
        },
        15s);
    return id;
  }

  bool sendKey(const std::string& window, const std::string& key) {
    return runTool({"xdotool", "key", "--window", window, key}, environment(), 5s).status == 0;
  }

  cv::Mat screenshot() {
    const ToolRun shot = runTool({"xwd", "-root", "-silent", "-display", displayName}, {}, 10s);
    cv::Mat image = decodeXwd(shot.output);
    if (const char* keep = std::getenv("SLSCAN_SCREENSHOT_FOLDER"); keep && !image.empty()) {
      cv::imwrite(std::string(keep) + "/shot" + std::to_string(shots++) + ".png", image);
    }
    return image;
  }

  // Waits until the screen shows condition, and returns that screenshot (or
  // the last one taken).
  cv::Mat waitForScreen(const std::function<bool(const cv::Mat&)>& condition) {
    cv::Mat shot;
    waitUntil(
        [&] {
          shot = screenshot();
          return !shot.empty() && condition(shot);
        },
        15s);
    return shot;
  }

  static TempFolder* folder;
  static ChildProcess* server;
  static std::string displayName;
  static std::string skipReason;

  TempFolder work;
  TempFolder runtimeFolder;
  int shots = 0;
};

TempFolder* XServerTest::folder = nullptr;
ChildProcess* XServerTest::server = nullptr;
std::string XServerTest::displayName;
std::string XServerTest::skipReason;

// Gray level of a pixel (x, y) of a screenshot.
int levelAt(const cv::Mat& shot, int x, int y) {
  const cv::Vec3b pixel = shot.at<cv::Vec3b>(y, x);
  return (pixel[0] + pixel[1] + pixel[2]) / 3;
}

// The bounding box of the pixels brighter than level.
cv::Rect brightArea(const cv::Mat& shot, int level) {
  cv::Mat gray;
  cv::cvtColor(shot, gray, cv::COLOR_BGR2GRAY);
  std::vector<cv::Point> points;
  cv::findNonZero(gray > level, points);
  return points.empty() ? cv::Rect() : cv::boundingRect(points);
}

using ProjectionOnScreen = XServerTest;

TEST_F(ProjectionOnScreen, ShowsThePatternsAtTheWindowPositionAndStepsOnEnter) {
  writeConfiguration(0);
  ChildProcess slscan({SLSCAN_BINARY}, work.path(), programEnvironment());
  slscan.writeInput("3\n");
  const std::string window = findWindow("Projector Window");
  ASSERT_FALSE(window.empty()) << slscan.output() << slscan.errors();

  // Pattern 0, white, at the configured place on the projector's display.
  const cv::Mat white = waitForScreen(
      [](const cv::Mat& shot) { return brightArea(shot, 200).area() >= kProjWidth * kProjHeight; });
  const cv::Rect lit = brightArea(white, 200);
  // Exactly the pattern: no window decoration lies between it and the projector.
  EXPECT_EQ(lit, cv::Rect(kProjWinX, kProjWinY, kProjWidth, kProjHeight));
  EXPECT_GT(lit.x, kProjectorDisplayX);
  EXPECT_EQ(levelAt(white, 100, 100), 0);  // the operator's display stays dark

  const cv::Point centre(lit.x + lit.width / 2, lit.y + lit.height / 2);
  EXPECT_GT(levelAt(white, centre.x, centre.y), 240);

  // Enter: pattern 1, black.
  ASSERT_TRUE(sendKey(window, "Return"));
  const cv::Mat black =
      waitForScreen([&](const cv::Mat& shot) { return levelAt(shot, centre.x, centre.y) < 16; });
  EXPECT_LT(levelAt(black, centre.x, centre.y), 16);

  // Enter: pattern 2, the most significant column bit: dark left, light right.
  ASSERT_TRUE(sendKey(window, "Return"));
  const int left = lit.x + lit.width / 4;
  const int right = lit.x + 3 * lit.width / 4;
  const cv::Mat stripes = waitForScreen([&](const cv::Mat& shot) {
    return levelAt(shot, left, centre.y) < 16 && levelAt(shot, right, centre.y) > 240;
  });
  EXPECT_LT(levelAt(stripes, left, centre.y), 16);
  EXPECT_GT(levelAt(stripes, right, centre.y), 240);
  // Shown pixel for pixel: the edge lies exactly at projector column 32.
  EXPECT_LT(levelAt(stripes, kProjWinX + kProjWidth / 2 - 1, centre.y), 16);
  EXPECT_GT(levelAt(stripes, kProjWinX + kProjWidth / 2, centre.y), 240);

  // The program may close the window before the key's release event reaches it.
  sendKey(window, "Escape");
  EXPECT_EQ(slscan.waitForExit(15s), 0) << slscan.errors();
  EXPECT_THAT(slscan.output(), HasSubstr("Press 'Enter to change projected code"));
}

using ScanOnScreen = XServerTest;

TEST_F(ScanOnScreen, CameraThatDoesNotOpenEndsTheTaskWithStatusOne) {
  constexpr int kNoSuchCamera = 87;
  writeConfiguration(kNoSuchCamera);
  makeScanFolders();
  ChildProcess slscan({SLSCAN_BINARY}, work.path(), programEnvironment());
  slscan.writeInput("1\n");
  EXPECT_EQ(slscan.waitForExit(60s), 1) << slscan.output() << slscan.errors();
  EXPECT_NE(slscan.output().find("\t-Setting up Projector and Camera...\nError: camera 87 could "
                                 "not be opened."),
            std::string::npos)
      << slscan.output();
  EXPECT_TRUE(listFolder(work.file("scan/dataSet")).empty());
}

TEST_F(ScanOnScreen, VirtualCameraRunsTheWholeScanDrivenByKeys) {
  writeConfiguration(0);
  makeScanFolders();
  ChildProcess slscan({SLSCAN_VIRTUAL_BINARY}, work.path(), programEnvironment());
  slscan.writeInput("1\n");
  const auto printed = [&](const std::string& text) {
    return waitUntil([&] { return slscan.output().find(text) != std::string::npos; }, 20s);
  };
  const auto written = [&](const std::string& file) {
    return waitUntil([&] { return fileExists(work.file(file)); }, 20s);
  };
  const std::string projectorWindow = findWindow("Projector Window");
  ASSERT_FALSE(projectorWindow.empty()) << slscan.output() << slscan.errors();

  // Each live view opens a new "Scanner Window"; a key sent before it shows
  // can be lost, as it can for an operator.
  for (const std::string photoFolder : {"camCalib", "projCalib"}) {
    SCOPED_TRACE(photoFolder);
    const std::string prompt = photoFolder == "camCalib" ? "photos for camera calibration"
                                                         : "photos for projector calibration";
    ASSERT_TRUE(printed(prompt)) << slscan.output();
    const std::string scannerWindow = findWindow("Scanner Window");
    ASSERT_FALSE(scannerWindow.empty()) << slscan.output();
    ASSERT_TRUE(sendKey(scannerWindow, "Return"));
    ASSERT_TRUE(written("scan/" + photoFolder + "/1.png")) << slscan.output();
    // Space closes the window it is sent to before its release event follows.
    ASSERT_TRUE(sendKey(projectorWindow, "space"));
  }

  ASSERT_TRUE(printed("System is ready to scan object.")) << slscan.output();
  ASSERT_TRUE(sendKey(projectorWindow, "Return"));
  ASSERT_EQ(slscan.waitForExit(60s), 0) << slscan.output() << slscan.errors();

  const GrayCodes patterns(kProjWidth, kProjHeight);
  const int count = patterns.getNumOfImgs();
  EXPECT_NE(slscan.output().find("Capture " + std::to_string(count) + " of " +
                                 std::to_string(count) + ".\n"),
            std::string::npos);
  EXPECT_EQ(listFolder(work.file("scan/dataSet")).size(), static_cast<std::size_t>(count));
  // Photo 1 under the white pattern, photo 2 under the black one.
  const cv::Mat underWhite = cv::imread(work.file("scan/dataSet/1.png"));
  const cv::Mat underBlack = cv::imread(work.file("scan/dataSet/2.png"));
  ASSERT_FALSE(underWhite.empty());
  ASSERT_FALSE(underBlack.empty());
  EXPECT_GT(cv::mean(underWhite)[0], cv::mean(underBlack)[0] + 50);
}

}  // namespace

}  // namespace slscan

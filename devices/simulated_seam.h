#pragma once

// The control record of the simulated device seam (slscan_devices_simulated).
// Tests and slscan-virtual set it up before a task runs and read it after.
// The simulated camera photographs whatever "Projector Window" shows.

#include <deque>
#include <functional>
#include <map>
#include <opencv2/core.hpp>
#include <set>
#include <string>
#include <vector>

namespace slscan {

// One scripted key press.
struct SimulatedKey {
  int key = -1;
  int pollDelayMs = 0;  // only a poll with this delay takes the key; 0: any poll
};

struct ShownImage {
  std::string window;
  cv::Mat image;  // shares the pixels the caller showed
};

// The frame the default camera delivers: the image shown in the projector
// window as 3-channel BGR, resized (nearest pixel) to the requested frame size;
// black when the projector window shows nothing.
cv::Mat defaultPhotograph(const cv::Mat& shownInProjectorWindow);

struct SimulatedDevices {
  // Windows and key polls go to HighGUI, the camera stays simulated
  // (slscan-virtual). Keys then come from the operator, and neither the log
  // nor the show history is kept; the open windows and the last image of
  // each are.
  bool useRealWindows = false;

  // Keys the polls return, front first. A poll whose delay the front entry
  // does not accept returns -1 and leaves it there; an empty script gives -1.
  std::deque<SimulatedKey> keys;
  // Polls allowed once the script is empty; the next one throws
  // std::runtime_error, so a task that would wait for ever fails its test.
  int idlePollLimit = 10000;
  int idlePolls = 0;

  // Every seam call in order, e.g. "namedWindow Projector Window 0",
  // "waitKey 10 -> 13", "openCapture 0", "grab", "release".
  std::vector<std::string> log;
  std::set<std::string> openWindows;
  // The image last shown in each open window.
  std::map<std::string, cv::Mat> shown;
  // Every image shown, in order.
  std::vector<ShownImage> showHistory;

  bool cameraOpens = true;
  // Grabs that succeed before the camera stops delivering; -1: never stops.
  int framesBeforeFailure = -1;
  int framesGrabbed = 0;
  cv::Size requestedFrameSize{640, 480};  // set through the frame size properties
  // Called once per grab with the image last shown in "Projector Window"
  // (empty when none); returns the camera frame.
  std::function<cv::Mat(const cv::Mat& shownInProjectorWindow)> photograph = defaultPhotograph;
};

SimulatedDevices& simulatedDevices();

// Back to a fresh record: real windows off, no keys, empty log, a camera that
// opens and delivers the default photographs.
void resetSimulatedDevices();

}  // namespace slscan

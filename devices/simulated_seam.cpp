// The device seam without hardware: see simulated_seam.h.
#include "devices/simulated_seam.h"

#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "devices/device_seam.h"
#include "devices/highgui_back_end.h"
#include "devices/projector.h"

namespace slscan {

namespace {

SimulatedDevices& record() { return simulatedDevices(); }

// With real windows the program runs for as long as the operator likes: the
// log and the history would only grow.
bool recording() { return !record().useRealWindows; }

// The text is built by the caller even when nothing is recorded; only the storing is skipped.
void logCall(const std::string& entry) {
  if (recording()) record().log.push_back(entry);
}

}  // namespace

cv::Mat defaultPhotograph(const cv::Mat& shownInProjectorWindow) {
  const cv::Size size = simulatedDevices().requestedFrameSize;
  // A black frame rather than an empty one: grab() reports an empty photograph as a failure of the
  // camera.
  if (shownInProjectorWindow.empty()) return cv::Mat(size, CV_8UC3, cv::Scalar::all(0));
  cv::Mat colour;
  if (shownInProjectorWindow.channels() == 1) {
    cv::cvtColor(shownInProjectorWindow, colour, cv::COLOR_GRAY2BGR);
  } else {
    // The copy keeps the frame apart from the shown image, whose pixels belong to the caller.
    colour = shownInProjectorWindow.clone();
  }
  if (colour.size() == size) return colour;
  cv::Mat frame;
  // Nearest-pixel sampling invents no values: a pattern of 0 and 255 stays 0 and 255, without grey
  // stripe edges.
  cv::resize(colour, frame, size, 0, 0, cv::INTER_NEAREST);
  return frame;
}

SimulatedDevices& simulatedDevices() {
  // Built on first use and shared by the whole process, so every window and every Capture works on
  // the same record.
  static SimulatedDevices devices;
  return devices;
}

// The record is overwritten in place, so references to it stay valid. A Capture keeps its own
// opened state through this.
void resetSimulatedDevices() { simulatedDevices() = SimulatedDevices(); }

namespace seam {

void namedWindow(const std::string& name, int flags) {
  logCall("namedWindow " + name + " " + std::to_string(flags));
  record().openWindows.insert(name);
  if (record().useRealWindows) highgui().namedWindow(name, flags);
}

void moveWindow(const std::string& name, int x, int y) {
  logCall("moveWindow " + name + " " + std::to_string(x) + " " + std::to_string(y));
  if (record().useRealWindows) highgui().moveWindow(name, x, y);
}

void resizeWindow(const std::string& name, int width, int height) {
  logCall("resizeWindow " + name + " " + std::to_string(width) + " " + std::to_string(height));
  if (record().useRealWindows) highgui().resizeWindow(name, width, height);
}

void setFullScreen(const std::string& name) {
  logCall("setFullScreen " + name);
  if (record().useRealWindows) highgui().setFullScreen(name);
}

void showImage(const std::string& name, const cv::Mat& image) {
  // HighGUI rejects an empty image too; a caller that shows one is wrong.
  if (image.empty()) throw std::logic_error("empty image shown in " + name);
  logCall("showImage " + name);
  // Like HighGUI, showing in a window that is not open opens it.
  record().openWindows.insert(name);
  // The Mat shares its pixels with the caller's image, so drawing into that image later also
  // changes what the camera photographs.
  record().shown[name] = image;
  if (recording()) record().showHistory.push_back({name, image});
  if (record().useRealWindows) highgui().showImage(name, image);
}

std::string windowProblem() { return record().useRealWindows ? highguiProblem() : std::string(); }

void destroyWindow(const std::string& name) {
  logCall("destroyWindow " + name);
  // After this, a grab finds no image for the window; for the projector window the default
  // photograph is then black.
  record().openWindows.erase(name);
  record().shown.erase(name);
  if (record().useRealWindows) highgui().destroyWindow(name);
}

int waitKey(int delayMs) {
  SimulatedDevices& devices = record();
  int key = -1;
  if (devices.useRealWindows) {
    key = highgui().waitKey(delayMs);
  } else if (devices.keys.empty()) {
    // idlePolls is not reset between polls. With the limit at 10000, the first 10000 polls on an
    // empty script return -1 and the next one throws.
    if (++devices.idlePolls > devices.idlePollLimit) {
      throw std::runtime_error("the simulated key script ran out: the task still polls for keys");
    }
  } else if (devices.keys.front().pollDelayMs == 0 || devices.keys.front().pollDelayMs == delayMs) {
    // Only the front entry is looked at. If it wants a 20 ms poll, a 10 ms poll gets -1 even when
    // a later entry would fit, and idlePolls does not count it. This lets a script aim a key at
    // one particular wait of a task.
    key = devices.keys.front().key;
    devices.keys.pop_front();
  }
  // Logged last, because the entry includes the key returned; a poll that throws leaves no entry.
  logCall("waitKey " + std::to_string(delayMs) + " -> " + std::to_string(key));
  return key;
}

struct CaptureState {
  bool opened = false;
  int index = -1;
  cv::Mat grabbed;  // empty until a grab succeeds
};

Capture::Capture() : state(std::make_unique<CaptureState>()) {}

// release does nothing for a camera that is not open, so such a Capture leaves no log entry when
// destroyed.
Capture::~Capture() { release(*this); }

bool openCapture(Capture& capture, int index) {
  logCall("openCapture " + std::to_string(index));
  // The script decides whether opening succeeds; any index is accepted.
  capture.state->opened = record().cameraOpens;
  capture.state->index = index;
  return capture.state->opened;
}

bool isOpened(const Capture& capture) { return capture.state->opened; }

bool setCaptureProperty(Capture& capture, int property, double value) {
  logCall("setCaptureProperty " + std::to_string(property) + " " +
          std::to_string(static_cast<int>(value)));
  // The request is already in the log by now, so a test also sees those refused here.
  if (!capture.state->opened) return false;
  if (property == kFrameWidth) {
    // The size lives in the shared record, not in the Capture, because defaultPhotograph reads it
    // there. Width and height arrive in separate calls, each leaving the other as it was.
    record().requestedFrameSize.width = static_cast<int>(value);
  } else if (property == kFrameHeight) {
    record().requestedFrameSize.height = static_cast<int>(value);
  } else {
    return false;
  }
  return true;
}

bool grab(Capture& capture) {
  logCall("grab");
  SimulatedDevices& devices = record();
  // The old frame goes first, so that retrieve after a failed grab returns false instead of a
  // stale picture.
  capture.state->grabbed.release();
  if (!capture.state->opened) return false;
  // With framesBeforeFailure at 2, the grabs that find framesGrabbed at 0 and 1 succeed, and the
  // third finds 2 and fails. A negative value switches the limit off.
  if (devices.framesBeforeFailure >= 0 && devices.framesGrabbed >= devices.framesBeforeFailure) {
    return false;
  }
  const auto shown = devices.shown.find(kProjectorWindowName);
  capture.state->grabbed =
      devices.photograph(shown == devices.shown.end() ? cv::Mat() : shown->second);
  // Counted even when photograph returned an empty frame.
  ++devices.framesGrabbed;
  return !capture.state->grabbed.empty();
}

bool retrieve(Capture& capture, cv::Mat& frame) {
  logCall("retrieve");
  // The clone gives the caller pixels of its own, and the same grab can be retrieved again.
  frame = capture.state->grabbed.clone();
  return !frame.empty();
}

bool read(Capture& capture, cv::Mat& frame) {
  logCall("read");
  // Going through grab and retrieve means that a successful read logs three entries: read, grab,
  // retrieve.
  if (!grab(capture)) {
    frame.release();
    return false;
  }
  return retrieve(capture, frame);
}

void release(Capture& capture) {
  // A release followed by the destructor is therefore logged once.
  if (!capture.state->opened) return;
  logCall("release " + std::to_string(capture.state->index));
  capture.state->opened = false;
  capture.state->grabbed.release();
}

}  // namespace seam

}  // namespace slscan

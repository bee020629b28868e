// The device seam on the real HighGUI windows and the real camera, through
// the module of highgui_back_end.h.
#include "devices/device_seam.h"
#include "devices/highgui_back_end.h"

namespace slscan {

namespace seam {

std::string windowProblem() { return highguiProblem(); }

// As in the other window calls, highgui() loads the module on first use and throws when it cannot
// be loaded.
void namedWindow(const std::string& name, int flags) { highgui().namedWindow(name, flags); }

void moveWindow(const std::string& name, int x, int y) { highgui().moveWindow(name, x, y); }

void resizeWindow(const std::string& name, int width, int height) {
  highgui().resizeWindow(name, width, height);
}

void setFullScreen(const std::string& name) { highgui().setFullScreen(name); }

void showImage(const std::string& name, const cv::Mat& image) { highgui().showImage(name, image); }

void destroyWindow(const std::string& name) { highgui().destroyWindow(name); }

int waitKey(int delayMs) { return highgui().waitKey(delayMs); }

// The header only declares this type; each implementation of the seam gives it its own content.
struct CaptureState {
  void* video = nullptr;  // made when the camera is first opened
};

// The state exists from the start, so the functions below test only video for null, never state.
Capture::Capture() : state(std::make_unique<CaptureState>()) {}

Capture::~Capture() {
  // A camera that was never opened has no handle, so destroying it does not load the module. Where
  // there is a handle, the module is already loaded.
  if (state->video != nullptr) {
    highgui().release(state->video);
    highgui().deleteCapture(state->video);
  }
}

bool openCapture(Capture& capture, int index) {
  // The handle is made once and reused by later opens. It stays even when opening fails; the
  // module then answers for it.
  if (capture.state->video == nullptr) capture.state->video = highgui().newCapture();
  return highgui().openCapture(capture.state->video, index);
}

bool isOpened(const Capture& capture) {
  // The null test comes first, so asking about a camera never opened gives false without loading
  // the module.
  return capture.state->video != nullptr && highgui().isOpened(capture.state->video);
}

bool setCaptureProperty(Capture& capture, int property, double value) {
  return capture.state->video != nullptr &&
         highgui().setCaptureProperty(capture.state->video, property, value);
}

bool grab(Capture& capture) {
  return capture.state->video != nullptr && highgui().grab(capture.state->video);
}

bool retrieve(Capture& capture, cv::Mat& frame) {
  if (capture.state->video == nullptr) {
    // Emptying the frame keeps the caller from taking an earlier picture for a new one.
    frame.release();
    return false;
  }
  return highgui().retrieve(capture.state->video, frame);
}

bool read(Capture& capture, cv::Mat& frame) {
  if (capture.state->video == nullptr) {
    frame.release();
    return false;
  }
  return highgui().read(capture.state->video, frame);
}

void release(Capture& capture) {
  // This closes the device but keeps the handle, so the camera can be opened again; the destructor
  // deletes it.
  if (capture.state->video != nullptr) highgui().release(capture.state->video);
}

}  // namespace seam

}  // namespace slscan

// The device seam on the real HighGUI windows and the real camera.
#include <cstdlib>
#include <opencv2/highgui.hpp>
#include <opencv2/videoio.hpp>

#include "devices/device_seam.h"

namespace seam {

static_assert(kWindowNormal == cv::WINDOW_NORMAL && kWindowAutoSize == cv::WINDOW_AUTOSIZE);
static_assert(kFrameWidth == cv::CAP_PROP_FRAME_WIDTH && kFrameHeight == cv::CAP_PROP_FRAME_HEIGHT);

std::string windowProblem() {
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return {};
  }
  return "there is no desktop to open it on (DISPLAY is not set)";
}

void namedWindow(const std::string& name, int flags) { cv::namedWindow(name, flags); }

void moveWindow(const std::string& name, int x, int y) { cv::moveWindow(name, x, y); }

void resizeWindow(const std::string& name, int width, int height) {
  cv::resizeWindow(name, width, height);
}

void setFullScreen(const std::string& name) {
  cv::setWindowProperty(name, cv::WND_PROP_FULLSCREEN, cv::WINDOW_FULLSCREEN);
}

void showImage(const std::string& name, const cv::Mat& image) { cv::imshow(name, image); }

void destroyWindow(const std::string& name) { cv::destroyWindow(name); }

int waitKey(int delayMs) { return cv::waitKey(delayMs); }

struct CaptureState {
  cv::VideoCapture video;
};

Capture::Capture() : state(std::make_unique<CaptureState>()) {}

Capture::~Capture() { release(*this); }

bool openCapture(Capture& capture, int index) { return capture.state->video.open(index); }

bool isOpened(const Capture& capture) { return capture.state->video.isOpened(); }

bool setCaptureProperty(Capture& capture, int property, double value) {
  return capture.state->video.set(property, value);
}

bool grab(Capture& capture) { return capture.state->video.grab(); }

bool retrieve(Capture& capture, cv::Mat& frame) {
  return capture.state->video.retrieve(frame) && !frame.empty();
}

bool read(Capture& capture, cv::Mat& frame) {
  return capture.state->video.read(frame) && !frame.empty();
}

void release(Capture& capture) { capture.state->video.release(); }

}  // namespace seam

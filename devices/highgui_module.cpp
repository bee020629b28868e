// The module slscan-highgui.so: HighGUI windows and the VideoCapture camera
// (see highgui_back_end.h).
#include <opencv2/highgui.hpp>
#include <opencv2/videoio.hpp>

#include "devices/device_seam.h"
#include "devices/highgui_back_end.h"

namespace slscan {

namespace {

// The seam's numbers go to OpenCV untranslated, so a difference has to stop the build.
static_assert(seam::kWindowNormal == cv::WINDOW_NORMAL &&
              seam::kWindowAutoSize == cv::WINDOW_AUTOSIZE);
// VideoCapture::set takes the property as a plain int; a differing number would silently address
// another property.
static_assert(seam::kFrameWidth == cv::CAP_PROP_FRAME_WIDTH &&
              seam::kFrameHeight == cv::CAP_PROP_FRAME_HEIGHT);

// The cast checks nothing: capture must be a handle from newCapture that deleteCapture has not yet
// destroyed.
cv::VideoCapture& video(void* capture) { return *static_cast<cv::VideoCapture*>(capture); }

// The entries are matched to the fields of HighguiBackEnd by position alone. Swapping two of the
// same signature, such as moveWindow and resizeWindow, would still compile and call the wrong
// operation, so a new field needs its entry at the same place here. The lambdas capture nothing,
// which is what lets them convert to plain function pointers. retrieve and read also demand a
// non-empty frame, so true means there is a picture.
const HighguiBackEnd kBackEnd = {
    sizeof(HighguiBackEnd),
    [](const std::string& name, int flags) { cv::namedWindow(name, flags); },
    [](const std::string& name, int x, int y) { cv::moveWindow(name, x, y); },
    [](const std::string& name, int width, int height) { cv::resizeWindow(name, width, height); },
    [](const std::string& name) {
      // The window is looked up by name, so it has to be created before this call.
      cv::setWindowProperty(name, cv::WND_PROP_FULLSCREEN, cv::WINDOW_FULLSCREEN);
    },
    [](const std::string& name, const cv::Mat& image) { cv::imshow(name, image); },
    [](const std::string& name) { cv::destroyWindow(name); },
    [](int delayMs) { return cv::waitKey(delayMs); },
    []() -> void* { return new cv::VideoCapture(); },
    [](void* capture) { delete static_cast<cv::VideoCapture*>(capture); },
    [](void* capture, int index) { return video(capture).open(index); },
    [](const void* capture) { return static_cast<const cv::VideoCapture*>(capture)->isOpened(); },
    [](void* capture, int property, double value) { return video(capture).set(property, value); },
    [](void* capture) { return video(capture).grab(); },
    [](void* capture, cv::Mat& frame) { return video(capture).retrieve(frame) && !frame.empty(); },
    [](void* capture, cv::Mat& frame) { return video(capture).read(frame) && !frame.empty(); },
    [](void* capture) { video(capture).release(); },
};

}  // namespace

}  // namespace slscan

// The entry keeps its C name outside the project namespace: the programs look
// it up by that name.
extern "C" const slscan::HighguiBackEnd* slscanHighguiBackEnd() { return &slscan::kBackEnd; }

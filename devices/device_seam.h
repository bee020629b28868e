#pragma once

// The one way out to image windows, key polls and the camera. Every window the
// devices open, every key they wait for and every frame they take passes
// through these functions. Two implementations exist and a program links one:
// highgui_seam.cpp (slscan_devices_highgui: HighGUI windows, VideoCapture) and
// simulated_seam.cpp (slscan_devices_simulated: scripted keys, recorded window
// calls and a camera that photographs what the projector window shows).
//
// Window positions and sizes are screen pixels; delays are milliseconds.

#include <memory>
#include <opencv2/core.hpp>
#include <string>

namespace slscan {

namespace seam {

// Window flags as HighGUI numbers them.
inline constexpr int kWindowNormal = 0;    // resizable
inline constexpr int kWindowAutoSize = 1;  // sized by the image shown
// Without the toolbar and status bar that the Qt back end adds to a normal
// window; the image alone fills the window.
inline constexpr int kWindowGuiNormal = 16;

// Why no window can open (no desktop to show it on); empty when windows can.
// The window library ends the process when it finds no desktop.
std::string windowProblem();

void namedWindow(const std::string& name, int flags);
void moveWindow(const std::string& name, int x, int y);
void resizeWindow(const std::string& name, int width, int height);
// Makes the window fill the display it lies on.
void setFullScreen(const std::string& name);
// The window shows the image from the next key poll on.
void showImage(const std::string& name, const cv::Mat& image);
void destroyWindow(const std::string& name);

// Waits up to delayMs for a key press and returns its code (Enter 13, Space
// 32, Escape 27), or -1 when none came. Windows are redrawn only while a poll
// runs.
int waitKey(int delayMs);

// Key codes as waitKey returns them.
inline constexpr int kEnter = 13;
inline constexpr int kSpace = 32;
inline constexpr int kEscape = 27;

// Capture properties as the capture interface numbers them.
inline constexpr int kFrameWidth = 3;
inline constexpr int kFrameHeight = 4;

struct CaptureState;  // defined by each implementation

// One camera opened by its device index. Closed when released or destroyed.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::unique_ptr<CaptureState> state;
};

// True when the camera with this device index opened.
bool openCapture(Capture& capture, int index);
bool isOpened(const Capture& capture);
// Asks for a property (kFrameWidth, kFrameHeight); the camera may refuse.
bool setCaptureProperty(Capture& capture, int property, double value);
// Takes a new frame into the camera without decoding it.
bool grab(Capture& capture);
// Decodes the frame last grabbed; false, with frame empty, when there is none.
bool retrieve(Capture& capture, cv::Mat& frame);
// grab, then retrieve.
bool read(Capture& capture, cv::Mat& frame);
void release(Capture& capture);

}  // namespace seam

}  // namespace slscan

#pragma once

// HighGUI windows and the VideoCapture camera behind the device seam, in the
// module slscan-highgui.so beside the programs. The window and camera
// libraries (Qt, GStreamer, FFmpeg) take longer to load than the rest of the
// program together, and only tasks 1 and 3 need them: the module is opened
// when the first window or camera is asked for.

#include <cstddef>
#include <opencv2/core.hpp>
#include <string>

namespace slscan {

// The module's operations, one per seam call (see device_seam.h). A camera is
// an opaque handle to the module's capture object.
struct HighguiBackEnd {
  std::size_t size;  // sizeof(HighguiBackEnd) where the module was built
  void (*namedWindow)(const std::string& name, int flags);
  void (*moveWindow)(const std::string& name, int x, int y);
  void (*resizeWindow)(const std::string& name, int width, int height);
  void (*setFullScreen)(const std::string& name);
  void (*showImage)(const std::string& name, const cv::Mat& image);
  void (*destroyWindow)(const std::string& name);
  int (*waitKey)(int delayMs);
  void* (*newCapture)();
  void (*deleteCapture)(void* capture);
  bool (*openCapture)(void* capture, int index);
  bool (*isOpened)(const void* capture);
  bool (*setCaptureProperty)(void* capture, int property, double value);
  bool (*grab)(void* capture);
  bool (*retrieve)(void* capture, cv::Mat& frame);
  bool (*read)(void* capture, cv::Mat& frame);
  void (*release)(void* capture);
};

inline constexpr const char* kHighguiModule = "slscan-highgui.so";
inline constexpr const char* kHighguiEntry = "slscanHighguiBackEnd";  // const HighguiBackEnd* ()

// Why no window can open: no desktop to show it on, or the module cannot be
// loaded; empty when windows can. Without a desktop the window library ends
// the process, so this is asked before the first window.
std::string highguiProblem();

// The module's operations, loading it on first use. When it cannot be
// loaded, throws std::runtime_error saying why (ask highguiProblem() first).
const HighguiBackEnd& highgui();

}  // namespace slscan

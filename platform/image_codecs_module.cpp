// The module slscan-imgcodecs.so: OpenCV's image codecs for the formats
// image_file.cpp does not read itself.
#include <opencv2/imgcodecs.hpp>
#include <type_traits>

#include "platform/image_file.h"

// The entry keeps its C name outside the project namespace: the programs look
// it up by that name.
// A file the codecs throw on (an image larger than their limits, memory
// running out) is one they cannot read: the exception stays in the module.
extern "C" void slscanReadImage(const std::string& path, int flags, cv::Mat& image) {
  try {
    image = cv::imread(path, flags);
  } catch (...) {
    image.release();
  }
}

// Checked when the module is built: the entry has the type the programs call.
static_assert(std::is_same_v<decltype(&slscanReadImage), slscan::ReadImageFunction>);

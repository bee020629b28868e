#pragma once

// The image size a PNG file states in its header, read without the pixels: a
// check can use the size of a scan's photos before they are loaded.

#include <opencv2/core.hpp>
#include <string>

namespace slscan {

// Width and height in pixels from the IHDR chunk of the PNG file at path;
// 0 x 0 when the file cannot be read or does not start as a PNG file (or
// states a size beyond int).
cv::Size pngImageSize(const std::string& path);

}  // namespace slscan

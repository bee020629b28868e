#pragma once

// Reads the screenshots that xwd writes (X Window Dump, version 7, ZPixmap of
// 24 or 32 bits per pixel) into an 8-bit BGR image.

#include <opencv2/core.hpp>
#include <string>

namespace slscan {

// Empty when the bytes are not such a dump.
cv::Mat decodeXwd(const std::string& bytes);

}  // namespace slscan

#pragma once

// An image or board size as the messages write it: "1600 x 1200".

#include <opencv2/core.hpp>
#include <string>

namespace slscan {

std::string sizeText(cv::Size size);

}  // namespace slscan

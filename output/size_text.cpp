/*
 * Joins width and height, in that order, for messages.
 */
#include "output/size_text.h"

namespace slscan {

std::string sizeText(cv::Size size) {
  return std::to_string(size.width) + " x " + std::to_string(size.height);
}

}  // namespace slscan

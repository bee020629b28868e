#pragma once

// Pictures of a calibration view for an operator to look at: the photo with
// the detected corners, and beside it the projector's image with the
// projector positions found for them. Pixels (x, y) = (column, row).

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace slscan {

// Points drawn in one colour; a point whose flag in kept is false is drawn
// as a red cross instead (kept empty: all drawn).
struct CornerMarks {
  std::vector<cv::Point2f> points;
  std::vector<bool> kept;
  cv::Scalar colour;  // BGR
};

// The photo (gray or colour) with inPhoto drawn, and to its right a white
// panel of the projector's image, scaled to the photo's height, with
// inProjector drawn. Corner 0 of each set is ringed, so the order shows.
cv::Mat drawCalibrationPicture(const cv::Mat& photo, const std::vector<CornerMarks>& inPhoto,
                               cv::Size projSize, const std::vector<CornerMarks>& inProjector);

}  // namespace slscan

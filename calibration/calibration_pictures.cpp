/*
 * Draws the corners over a colour copy of the photo and the projector points on a white panel of
 * equal height, using one marking routine for both, then joins the two side by side.
 */
#include "calibration/calibration_pictures.h"

#include <opencv2/imgproc.hpp>

namespace slscan {

namespace {

void drawMarks(cv::Mat& canvas, const CornerMarks& marks, double scale, int size) {
  const cv::Scalar red(0, 0, 255);
  for (std::size_t i = 0; i < marks.points.size(); ++i) {
    const cv::Point2f p = marks.points[i] * scale;
    // Unless it is empty, kept needs a flag for each point.
    const bool kept = marks.kept.empty() || marks.kept[i];
    if (kept) {
      cv::circle(canvas, p, size, marks.colour, 2, cv::LINE_AA);
    } else {
      cv::drawMarker(canvas, p, red, cv::MARKER_TILTED_CROSS, 3 * size, 2, cv::LINE_AA);
    }
    if (i == 0) cv::circle(canvas, p, 3 * size, marks.colour, 2, cv::LINE_AA);
  }
}

}  // namespace

cv::Mat drawCalibrationPicture(const cv::Mat& photo, const std::vector<CornerMarks>& inPhoto,
                               cv::Size projSize, const std::vector<CornerMarks>& inProjector) {
  cv::Mat left;
  if (photo.channels() == 1) {
    cv::cvtColor(photo, left, cv::COLOR_GRAY2BGR);
  } else {
    // The clone keeps the marks out of the caller's photo.
    left = photo.clone();
  }
  // Marks grow with the photo: 3000 columns give 10, and below 1200 the minimum of 3 applies.
  const int size = std::max(3, left.cols / 300);
  for (const CornerMarks& marks : inPhoto) drawMarks(left, marks, 1.0, size);

  // For 1200 rows and a 1280 x 800 projector the scale is 1.5 and the panel 1920 x 1200.
  const double scale = static_cast<double>(left.rows) / projSize.height;
  cv::Mat right(left.rows, static_cast<int>(projSize.width * scale), CV_8UC3,
                cv::Scalar(255, 255, 255));
  cv::rectangle(right, cv::Rect(0, 0, right.cols, right.rows), cv::Scalar(0, 0, 0), 2);
  for (const CornerMarks& marks : inProjector) drawMarks(right, marks, scale, size);

  cv::Mat picture;
  cv::hconcat(left, right, picture);
  return picture;
}

}  // namespace slscan

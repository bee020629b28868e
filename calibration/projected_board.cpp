#include "calibration/projected_board.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "calibration/chessboard_corners.h"

namespace slscan {

std::vector<cv::Point> printedBoardOutline(const std::vector<cv::Point2f>& corners,
                                           cv::Size innerCorners, double margin) {
  const int cols = innerCorners.width;
  const int rows = innerCorners.height;
  auto at = [&](int c, int r) { return corners[r * cols + c]; };
  // Each grid corner moved outwards by margin local steps along both grid directions.
  auto widened = [&](int c, int r, int towardC, int towardR) {
    const cv::Point2f alongRow = at(c, r) - at(towardC, r);
    const cv::Point2f downCols = at(c, r) - at(c, towardR);
    const cv::Point2f p = at(c, r) + static_cast<float>(margin) * (alongRow + downCols);
    return cv::Point(cvRound(p.x), cvRound(p.y));
  };
  return {widened(0, 0, 1, 1), widened(cols - 1, 0, cols - 2, 1),
          widened(cols - 1, rows - 1, cols - 2, rows - 2), widened(0, rows - 1, 1, rows - 2)};
}

ProjectedBoardResult findProjectedBoardBeside(const cv::Mat& gray,
                                              const std::vector<cv::Point2f>& printedCorners,
                                              cv::Size printedSize, cv::Size projectedSize,
                                              std::vector<cv::Point2f>* corners) {
  // Half a square of margin beyond the printed board's edge covers its blur.
  const std::vector<cv::Point> outline = printedBoardOutline(printedCorners, printedSize, 1.5);
  // Paint it in the board's white: the bright gray level of a ring around it.
  cv::Mat ring(gray.size(), CV_8UC1, cv::Scalar(0));
  cv::fillConvexPoly(ring, printedBoardOutline(printedCorners, printedSize, 3.0), cv::Scalar(255));
  cv::fillConvexPoly(ring, outline, cv::Scalar(0));
  std::vector<uchar> values;
  for (int y = 0; y < gray.rows; ++y) {
    for (int x = 0; x < gray.cols; ++x) {
      if (ring.at<uchar>(y, x) != 0) values.push_back(gray.at<uchar>(y, x));
    }
  }
  uchar white = 255;
  if (!values.empty()) {
    const std::size_t upper = values.size() * 3 / 4;
    std::nth_element(values.begin(), values.begin() + upper, values.end());
    white = values[upper];
  }
  cv::Mat masked = gray.clone();
  cv::fillConvexPoly(masked, outline, cv::Scalar(white));
  if (findChessboard(masked, projectedSize, corners)) return ProjectedBoardResult::kFound;

  std::vector<cv::Point2f> anywhere;
  if (findChessboard(gray, projectedSize, &anywhere)) {
    for (const cv::Point2f& p : anywhere) {
      if (cv::pointPolygonTest(outline, p, false) >= 0) {
        return ProjectedBoardResult::kOverlapsPrintedBoard;
      }
    }
    // Found in the whole photo only: the mask cut into it without covering a corner.
    *corners = std::move(anywhere);
    return ProjectedBoardResult::kFound;
  }
  return ProjectedBoardResult::kNotFound;
}

cv::Mat projectionDifference(const cv::Mat& underWhite, const cv::Mat& underTarget) {
  CV_Assert(underWhite.size() == underTarget.size() && underWhite.type() == CV_8UC1 &&
            underTarget.type() == CV_8UC1);
  // The share of the light lost, not the gray levels lost: the same on the
  // printed board's black squares as on white paper. Below 8 gray levels the
  // projector lights nothing that could be measured.
  cv::Mat white;
  underWhite.convertTo(white, CV_32F);
  cv::Mat lost;
  cv::subtract(white, underTarget, lost, cv::noArray(), CV_32F);
  cv::divide(lost, cv::max(white, 8.0), lost);
  lost = cv::max(lost, 0.0);
  // The strongest losses (not single noisy pixels) become full black.
  std::vector<float> sorted(lost.begin<float>(), lost.end<float>());
  const std::size_t upper = sorted.size() * 99 / 100;
  std::nth_element(sorted.begin(), sorted.begin() + upper, sorted.end());
  const double full = std::max(0.05f, sorted[upper]);
  cv::Mat result;
  lost.convertTo(result, CV_8UC1, -255.0 / full, 255.0);
  return result;
}

}  // namespace slscan

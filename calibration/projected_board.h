#pragma once

// Finding the chessboard of scan/cal.png, as the projector throws it onto the
// calibration board, in a projector-calibration photo. Pixels (x, y) =
// (column, row) of the camera photo, pixel centres at whole numbers.

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace slscan {

// The area of the printed board in a photo: the quadrilateral of its inner
// corners widened by margin squares on every side (1 reaches the board's outer
// edge).
std::vector<cv::Point> printedBoardOutline(const std::vector<cv::Point2f>& corners,
                                           cv::Size innerCorners, double margin);

// What became of the search in one photo.
enum class ProjectedBoardResult {
  kFound,
  kNotFound,
  kOverlapsPrintedBoard,  // found only where the printed board is
};

// The projected board of projectedCorners in gray beside the printed board
// (whose corners are printedCorners), searched with the printed board painted
// over in the board's white. When it is not found so, a board found in the
// whole photo that reaches into the printed board is reported as an overlap.
ProjectedBoardResult findProjectedBoardBeside(const cv::Mat& gray,
                                              const std::vector<cv::Point2f>& printedCorners,
                                              cv::Size printedSize, cv::Size projectedSize,
                                              std::vector<cv::Point2f>* corners);

// For photo pairs: what the projected board took away from the light of the
// white projection, as a gray image with the board's black squares dark and
// everything else white. Both photos of one size, 8-bit gray.
cv::Mat projectionDifference(const cv::Mat& underWhite, const cv::Mat& underTarget);

}  // namespace slscan

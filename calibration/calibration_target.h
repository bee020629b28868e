#pragma once

// The chessboard image the projector shows for the projector-calibration
// photos (scan/cal.png). Projector pixels (x, y) = (column, row), pixel centres
// at whole numbers: a square that starts at pixel column a spans [a - 0.5,
// a + squarePx - 0.5), so inner corners lie on half-pixel positions.

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace slscan {

inline const char* const kCalibrationImagePath = "scan/cal.png";

// Inner corners of the default board: portrait, to fill the right half of a
// 4:3 projector, and unlike the landscape boards people print (9 x 6, 9 x 7),
// so neither board can be taken for the other. 7 + 12 is odd, which makes the
// board's two ends differ in colour and its orientation decidable.
inline const cv::Size kDefaultTargetCorners{7, 12};
// For photo pairs the board fills the projector image, 4:3 like it.
inline const cv::Size kDefaultPairTargetCorners{13, 10};

struct CalibrationTarget {
  cv::Size innerCorners;  // corners per row x corner rows
  int squarePx = 0;       // side of one square, projector pixels
  cv::Point topLeft;      // first pixel of the board's top-left square
};

// Where the board goes.
enum class TargetLayout {
  kRightHalf,  // beside a printed board on the left: the right half of the image
  kFullImage,  // over the printed board, for photo pairs: the whole image
};

// The board for a projector image of projectorSize. Zero squarePx: the largest
// square that fits the layout's area with half a square of white around the
// board (the detector needs a light border, and beyond the projector's image
// the board is dark). Negative topLeft.x: centred in that area. Returns an empty
// text, or why the board does not fit.
std::string placeTarget(cv::Size projectorSize, TargetLayout layout, cv::Size innerCorners,
                        int squarePx, cv::Point topLeft, CalibrationTarget* target);

// The image: white, black squares where (column + row) of the square is even,
// so the top-left square is black.
cv::Mat renderTarget(const CalibrationTarget& target, cv::Size projectorSize);

// Inner corners row by row from the top-left, projector pixels.
std::vector<cv::Point2f> targetCorners(const CalibrationTarget& target);

// Where the corners are, for the operator, in a few lines.
std::string describeTarget(const CalibrationTarget& target, cv::Size projectorSize);

// The chessboard of any image meant for scan/cal.png, found in the image
// itself: its inner-corner count (from its black squares; the board must be
// upright, as a projector image is) and its corners in the order of
// chessboard_corners.h (exact for a rendered board). The image is padded with
// white first, so a board may reach its edges. False when there is none.
bool findTargetCorners(const cv::Mat& gray, cv::Size* innerCorners,
                       std::vector<cv::Point2f>* corners);

}  // namespace slscan

#pragma once

// The calibration targets of the virtual rig: the board a user prints and
// mounts, and the chessboard the projector shows on it (scan/cal.png).
//
// Projector pixels are (x, y) = (column, row), pixel centres at whole numbers;
// a chessboard corner between pixel columns c - 1 and c lies at x = c - 0.5.

#include <opencv2/core.hpp>
#include <vector>

#include "simulation/scene.h"

namespace slscan {

// An 800 x 600 mm board (a foam board of a standard size) with a printed
// 9 x 7 inner corner chessboard of 25 mm squares (250 x 200 mm, fits A4) on
// its left part, and 485 mm of blank white board to its right to receive the
// projected chessboard; or, centred, the chessboard in the middle of the board
// (for a projected chessboard over the whole board). Its pose is left at the
// identity.
PrintedBoard calibrationBoard(bool centred = false);

// Where the blank part of the board begins (board x, mm): the printed
// chessboard's right edge plus a gap of a square.
double blankPartStart(const PrintedBoard& board);

struct ProjectedChessboard {
  cv::Mat image;                     // 8-bit blue-green-red, the projector's size
  cv::Size innerCorners;             // as OpenCV counts them
  std::vector<cv::Point2d> corners;  // projector pixels, row by row from the top left
};

// A white image with a chessboard of square squarePixels (0: a sixteenth of the
// smaller side) whose inner-corner counts differ from the printed board's and
// are one odd and one even (so the board has no 180-degree symmetry). With
// wholeImage false it fills the right half of the image, a square of white
// from the top, right and bottom edges; with wholeImage true the whole image
// with that margin all round.
ProjectedChessboard projectedChessboard(cv::Size projectorSize, bool wholeImage,
                                        int squarePixels = 0);

// The rectangle of the image's dark pixels (gray value below 128),
// grown by margin pixels and clipped to the image; empty when there are none.
cv::Rect darkRegion(const cv::Mat& image, int margin);

}  // namespace slscan

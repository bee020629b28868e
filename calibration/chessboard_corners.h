#pragma once

// Finding a chessboard's inner corners in an 8-bit gray image, and putting them
// in one order whatever the board's orientation. Pixels (x, y) = (column,
// row), pixel centres at whole numbers.
//
// The order: row by row, cols corners per row. The step along a row followed
// by the step down the rows turns the way the image's x axis turns into its y
// axis (no mirror). Of the two ends, corner 0 is the one whose outer corner
// square is black; on a board whose two ends look alike (cols + rows even)
// corner 0 is the end nearer the image's top-left (for a square board, the
// grid corner nearest it). Any image of the board, the projector's own image
// or a photo of it, thus gives the same order as long as the photo is not
// turned by a quarter turn or more against it.

#include <opencv2/core.hpp>
#include <vector>

namespace slscan {

// How hard to look: kThorough tries the detector's super-resolution last,
// which finds a few more boards at four times the memory and three times the
// time; kQuick does not (for guesses, such as other board sizes).
enum class ChessboardSearch { kQuick, kThorough };

// Sub-pixel inner corners of a board of patternSize (inner corners per row x
// rows) in gray, in the order above. False when the board is not found whole:
// also when what was found is part of a larger board or has its outer
// squares cut off.
bool findChessboard(const cv::Mat& gray, cv::Size patternSize, std::vector<cv::Point2f>* corners,
                    ChessboardSearch search = ChessboardSearch::kThorough);

// Puts corners found in gray in the order above.
void orientChessboard(const cv::Mat& gray, cv::Size patternSize, std::vector<cv::Point2f>& corners);

}  // namespace slscan

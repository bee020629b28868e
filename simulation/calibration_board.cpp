/*
 * Builds the calibration targets of the simulated rig: the description of the printed board and
 * the image the projector throws onto it. The printed board is a set of measures in mm, while the
 * projected one is drawn in pixels together with the exact positions of its inner corners.
 * darkRegion works on a finished image and finds where its dark content lies.
 */
#include "simulation/calibration_board.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace slscan {

PrintedBoard calibrationBoard(bool centred) {
  PrintedBoard board;
  board.width = 800;
  board.height = 600;
  board.squares = {10, 8};
  board.square = 25;
  // The chessboard is 10 x 25 = 250 mm wide and 8 x 25 = 200 mm high, so (800 - 250) / 2 = 275
  // centres it across and (600 - 200) / 2 = 200 from top to bottom.
  board.chessOrigin = {centred ? 275.0 : 40.0, 200.0};
  return board;
}

double blankPartStart(const PrintedBoard& board) {
  return board.chessOrigin.x + (board.squares.width + 1) * board.square;
}

ProjectedChessboard projectedChessboard(cv::Size projectorSize, bool wholeImage, int squarePixels) {
  // For 1280 x 800 with wholeImage false: square 50, area 590 x 700 from column 640, hence 11 x 14
  // squares. The sum 25 is odd, so the counts stay and there are 10 x 13 inner corners; left
  // becomes 680 and top 50.
  const int square = squarePixels > 0
                         ? squarePixels
                         : std::max(2, std::min(projectorSize.width, projectorSize.height) / 16);
  const int areaLeft = wholeImage ? square : projectorSize.width / 2;
  const int areaWidth = projectorSize.width - square - areaLeft;
  const int areaHeight = projectorSize.height - 2 * square;
  int across = std::max(2, areaWidth / square), down = std::max(2, areaHeight / square);
  // An even sum of squares would make the board look the same turned by 180 degrees.
  if ((across + down) % 2 == 0) --down;
  // Never the printed board's counts (10 x 8 squares), whichever way round.
  if ((across == 10 && down == 8) || (across == 8 && down == 10)) across -= 2;

  ProjectedChessboard board;
  board.innerCorners = {across - 1, down - 1};
  board.image = cv::Mat(projectorSize, CV_8UC3, cv::Scalar::all(255));
  // Flush with the right margin, centred from top to bottom.
  const int left = projectorSize.width - square - across * square;
  const int top = (projectorSize.height - down * square) / 2;
  for (int j = 0; j < down; ++j) {
    for (int i = 0; i < across; ++i) {
      if ((i + j) % 2 == 0) {
        cv::rectangle(board.image, cv::Rect(left + i * square, top + j * square, square, square),
                      cv::Scalar::all(0), cv::FILLED);
      }
    }
  }
  // Starting both loops at 1 leaves out the outer edge, so the number and order of points match
  // innerCorners. With left 680 and square 50 the first x is 729.5, the border between columns 729
  // and 730.
  for (int j = 1; j < down; ++j) {
    for (int i = 1; i < across; ++i) {
      board.corners.emplace_back(left + i * square - 0.5, top + j * square - 0.5);
    }
  }
  return board;
}

cv::Rect darkRegion(const cv::Mat& image, int margin) {
  cv::Mat gray = image;
  if (image.channels() == 3) cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
  cv::Mat dark = gray < 128;
  const cv::Rect box = cv::boundingRect(dark);
  // Without this return the margin would grow an empty box into a region that holds nothing dark.
  if (box.empty()) return {};
  const cv::Rect grown(box.x - margin, box.y - margin, box.width + 2 * margin,
                       box.height + 2 * margin);
  return grown & cv::Rect(0, 0, image.cols, image.rows);
}

}  // namespace slscan

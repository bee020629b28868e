/*
 * Lays out a chessboard in projector pixels, draws it, lists where its inner corners fall, and
 * finds such a board again in an image. placeTarget fills a CalibrationTarget; drawing, corner
 * list and description are all derived from that one struct, so the drawn squares and the reported
 * corners agree. findTargetCorners goes the other way and needs no CalibrationTarget: it takes the
 * board size from the black squares, then has findChessboard locate the corners.
 */
#include "calibration/calibration_target.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <opencv2/imgproc.hpp>

#include "calibration/chessboard_corners.h"

namespace slscan {

// Writes *target only on success. With a 1024 x 768 projector, kRightHalf, 7 x 12 corners and
// squarePx 0, the area is 512 x 768 and the board 8 x 13 squares; min(512 / 9, 768 / 14) = min(56,
// 54) gives 54 px squares, and the 432 x 702 board is centred at (552, 33).
std::string placeTarget(cv::Size projectorSize, TargetLayout layout, cv::Size innerCorners,
                        int squarePx, cv::Point topLeft, CalibrationTarget* target) {
  // Subtracting the half, instead of halving twice, keeps the last column of an odd width: 1025
  // gives a start of 512 and a width of 513.
  const cv::Rect area =
      layout == TargetLayout::kRightHalf
          ? cv::Rect(projectorSize.width / 2, 0, projectorSize.width - projectorSize.width / 2,
                     projectorSize.height)
          : cv::Rect(0, 0, projectorSize.width, projectorSize.height);
  const cv::Size squares(innerCorners.width + 1, innerCorners.height + 1);
  if (squarePx <= 0) {
    // Half a square of white on every side: squares + 1 squares across.
    squarePx = std::min(area.width / (squares.width + 1), area.height / (squares.height + 1));
    if (squarePx < 4) {
      return "a board of " + std::to_string(innerCorners.width) + " x " +
             std::to_string(innerCorners.height) + " inner corners does not fit the " +
             std::to_string(area.width) + " x " + std::to_string(area.height) +
             " projector pixels available with squares of at least 4 pixels";
    }
  }
  const cv::Size board(squares.width * squarePx, squares.height * squarePx);
  // One negative coordinate is enough to have both replaced by the centred position.
  if (topLeft.x < 0 || topLeft.y < 0) {
    topLeft = cv::Point(area.x + (area.width - board.width) / 2,
                        area.y + (area.height - board.height) / 2);
  }
  // Applies to given and centred positions alike: centring a board too big for the image leaves a
  // negative start or an end past the edge.
  if (topLeft.x < 0 || topLeft.y < 0 || topLeft.x + board.width > projectorSize.width ||
      topLeft.y + board.height > projectorSize.height) {
    return "a board of " + std::to_string(board.width) + " x " + std::to_string(board.height) +
           " pixels at (" + std::to_string(topLeft.x) + ", " + std::to_string(topLeft.y) +
           ") does not fit the projector image of " + std::to_string(projectorSize.width) + " x " +
           std::to_string(projectorSize.height) + " pixels";
  }
  *target = {innerCorners, squarePx, topLeft};
  return "";
}

// The board must lie inside the image, as placeTarget ensures, because taking image(square)
// outside it raises an OpenCV error. The loops run to <= since there is one more square than inner
// corners each way.
cv::Mat renderTarget(const CalibrationTarget& target, cv::Size projectorSize) {
  cv::Mat image(projectorSize, CV_8UC1, cv::Scalar(255));
  for (int row = 0; row <= target.innerCorners.height; ++row) {
    for (int col = 0; col <= target.innerCorners.width; ++col) {
      if ((row + col) % 2 != 0) continue;
      const cv::Rect square(target.topLeft.x + col * target.squarePx,
                            target.topLeft.y + row * target.squarePx, target.squarePx,
                            target.squarePx);
      image(square).setTo(0);
    }
  }
  return image;
}

std::vector<cv::Point2f> targetCorners(const CalibrationTarget& target) {
  std::vector<cv::Point2f> corners;
  for (int row = 1; row <= target.innerCorners.height; ++row) {
    for (int col = 1; col <= target.innerCorners.width; ++col) {
      // The half pixel puts the corner on the border between two pixels: a 54 px square starting
      // at 552 covers pixels 552 to 605, so its far edge is at 552 + 54 - 0.5 = 605.5.
      corners.emplace_back(target.topLeft.x + col * target.squarePx - 0.5f,
                           target.topLeft.y + row * target.squarePx - 0.5f);
    }
  }
  return corners;
}

// Needs at least one inner corner each way, or front() and back() have nothing to return. The
// percentages cover the span between the outermost corners, not the whole board: 7 corners 54 px
// apart span 324 of 1024 pixels, printed as 32 %.
std::string describeTarget(const CalibrationTarget& target, cv::Size projectorSize) {
  const std::vector<cv::Point2f> corners = targetCorners(target);
  const cv::Point2f first = corners.front();
  const cv::Point2f last = corners.back();
  char text[512];
  std::snprintf(text, sizeof text,
                "Chessboard of %d x %d inner corners, squares of %d px, board from pixel (%d, "
                "%d).\nInner corners from (%.1f, %.1f) to (%.1f, %.1f), %d px apart: %.0f %% of "
                "the projector's width and %.0f %% of its height.\n",
                target.innerCorners.width, target.innerCorners.height, target.squarePx,
                target.topLeft.x, target.topLeft.y, first.x, first.y, last.x, last.y,
                target.squarePx, 100.0 * (last.x - first.x) / projectorSize.width,
                100.0 * (last.y - first.y) / projectorSize.height);
  return text;
}

namespace {

// How many distinct positions values take, values closer than gap counting as one.
int distinctPositions(std::vector<double> values, double gap) {
  // Once sorted, a new position begins wherever the step from the previous value exceeds gap: 10,
  // 10.2 and 30 with a gap of 5 count as two.
  std::sort(values.begin(), values.end());
  int count = values.empty() ? 0 : 1;
  for (std::size_t i = 1; i < values.size(); ++i) count += values[i] - values[i - 1] > gap;
  return count;
}

// The inner-corner count of an upright chessboard image: its black squares,
// which touch only at their corners, are separate 4-connected blobs of one
// size; a board of n squares per row has black squares in all n columns.
cv::Size countInnerCorners(const cv::Mat& gray) {
  cv::Mat black;
  cv::threshold(gray, black, 127, 255, cv::THRESH_BINARY_INV);
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(black, labels, stats, centroids, 4);
  std::vector<int> areas;
  // Label 0 is the background, so the squares start at 1 and areas[i - 1] belongs to label i.
  for (int i = 1; i < count; ++i) areas.push_back(stats.at<int>(i, cv::CC_STAT_AREA));
  if (areas.size() < 4) return {};
  // nth_element reorders its input, so it works on a copy; areas must stay in label order for the
  // loop below.
  std::vector<int> sorted = areas;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const double median = sorted[sorted.size() / 2];
  std::vector<double> xs, ys;
  for (int i = 1; i < count; ++i) {
    // Blobs more than a quarter off the median area, such as specks or dark surroundings, would
    // add false columns and rows.
    if (std::abs(areas[i - 1] - median) > 0.25 * median) continue;
    xs.push_back(centroids.at<double>(i, 0));
    ys.push_back(centroids.at<double>(i, 1));
  }
  // The root of the area is a square's side. Centroids in one column differ by far less than half
  // of it, those in neighbouring columns by a whole side. One less than the number of columns is
  // the number of inner corners per row.
  const double gap = 0.5 * std::sqrt(median);
  return {distinctPositions(xs, gap) - 1, distinctPositions(ys, gap) - 1};
}

}  // namespace

// Both outputs are left untouched when the result is false. gray must be 8-bit with one channel,
// which findChessboard asserts.
bool findTargetCorners(const cv::Mat& gray, cv::Size* innerCorners,
                       std::vector<cv::Point2f>* corners) {
  const cv::Size size = countInnerCorners(gray);
  if (size.width < 2 || size.height < 2) return false;
  const int pad = std::max(16, std::min(gray.cols, gray.rows) / 8);
  cv::Mat padded;
  cv::copyMakeBorder(gray, padded, pad, pad, pad, pad, cv::BORDER_CONSTANT, cv::Scalar(255));
  std::vector<cv::Point2f> found;
  if (!findChessboard(padded, size, &found)) return false;
  // The corners were found in the padded copy; taking the padding off returns them to the
  // coordinates of gray.
  for (cv::Point2f& p : found) p -= cv::Point2f(static_cast<float>(pad), static_cast<float>(pad));
  *innerCorners = size;
  *corners = std::move(found);
  return true;
}

}  // namespace slscan

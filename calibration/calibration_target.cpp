#include "calibration/calibration_target.h"

#include <algorithm>
#include <cstdio>
#include <opencv2/imgproc.hpp>

std::string placeTarget(cv::Size projectorSize, TargetLayout layout, cv::Size innerCorners,
                        int squarePx, cv::Point topLeft, CalibrationTarget* target) {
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
  if (topLeft.x < 0 || topLeft.y < 0) {
    topLeft = cv::Point(area.x + (area.width - board.width) / 2,
                        area.y + (area.height - board.height) / 2);
  }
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
      corners.emplace_back(target.topLeft.x + col * target.squarePx - 0.5f,
                           target.topLeft.y + row * target.squarePx - 0.5f);
    }
  }
  return corners;
}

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

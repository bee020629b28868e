#include "calibration/chessboard_corners.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "calibration/calibration_target.h"

namespace slscan {

namespace {

// A target drawn at scale times the size, turned by degrees about the image
// centre and shrunk with area averaging: a sharp but anti-aliased photo of it,
// with the true corners carried through the same map.
struct TurnedBoard {
  cv::Mat gray;
  std::vector<cv::Point2f> corners;
};

TurnedBoard turnedBoard(cv::Size innerCorners, double degrees, int scale = 4,
                        cv::Size size = {900, 900}) {
  CalibrationTarget target{innerCorners, 40 * scale, cv::Point(0, 0)};
  const cv::Size board((innerCorners.width + 1) * target.squarePx,
                       (innerCorners.height + 1) * target.squarePx);
  target.topLeft =
      cv::Point((size.width * scale - board.width) / 2, (size.height * scale - board.height) / 2);
  const cv::Mat big = renderTarget(target, size * scale);
  const cv::Point2f centre(size.width * scale / 2.0f, size.height * scale / 2.0f);
  cv::Mat turned;
  cv::warpAffine(big, turned, cv::getRotationMatrix2D(centre, degrees, 1.0), big.size(),
                 cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(255));
  TurnedBoard result;
  cv::resize(turned, result.gray, size, 0, 0, cv::INTER_AREA);
  // A point at big-image position p lies at (p + 0.5) / scale - 0.5 in the small one.
  std::vector<cv::Point2f> bigCorners = targetCorners(target);
  cv::transform(bigCorners, bigCorners, cv::getRotationMatrix2D(centre, degrees, 1.0));
  for (cv::Point2f p : bigCorners) {
    result.corners.push_back((p + cv::Point2f(0.5f, 0.5f)) / scale - cv::Point2f(0.5f, 0.5f));
  }
  return result;
}

double largestDistance(const std::vector<cv::Point2f>& a, const std::vector<cv::Point2f>& b) {
  double largest = 0;
  for (std::size_t i = 0; i < a.size(); ++i) largest = std::max(largest, cv::norm(a[i] - b[i]));
  return largest;
}

TEST(FindChessboard, SyntheticTargetGivesItsCornersExactly) {
  const cv::Size projector(1024, 768);
  for (const cv::Size corners : {kDefaultTargetCorners, cv::Size(9, 6), cv::Size(8, 6)}) {
    CalibrationTarget target;
    ASSERT_EQ(placeTarget(projector, TargetLayout::kRightHalf, corners, 0, {-1, -1}, &target), "");
    std::vector<cv::Point2f> found;
    ASSERT_TRUE(findChessboard(renderTarget(target, projector), corners, &found));
    EXPECT_LT(largestDistance(found, targetCorners(target)), 0.01) << corners;
  }
}

// Boards with ends of different colour keep their order at any turn, a half
// turn included; boards with like ends up to an eighth of a turn. A wrong
// order moves some corner by a whole square (40 px); a found corner is within
// a tenth of a pixel of the truth on these anti-aliased renders.
TEST(FindChessboard, TurnedBoardsKeepTheOrderOfTheTarget) {
  struct Case {
    cv::Size corners;
    std::vector<double> degrees;
  };
  const Case cases[] = {
      {{7, 12}, {0, 30, -30, 80, 100, 179, 180, -135}},
      {{9, 6}, {0, 40, 180, 250}},
      {{8, 6}, {0, 20, -40}},
      {{5, 5}, {0, 30, -40}},
  };
  for (const Case& c : cases) {
    for (double degrees : c.degrees) {
      const TurnedBoard board = turnedBoard(c.corners, degrees);
      std::vector<cv::Point2f> found;
      ASSERT_TRUE(findChessboard(board.gray, c.corners, &found)) << c.corners << " " << degrees;
      EXPECT_LT(largestDistance(found, board.corners), 0.2) << c.corners << " at " << degrees;
    }
  }
}

double rmsDistance(const std::vector<cv::Point2f>& a, const std::vector<cv::Point2f>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += cv::norm(a[i] - b[i]) * cv::norm(a[i] - b[i]);
  return std::sqrt(sum / static_cast<double>(a.size()));
}

// Sharp photos, each pixel the exact average of the board over its area (drawn
// at 16 times the size: edges placed to a sixteenth of a pixel), at turns that
// put the edges at many sub-pixel positions. Left to the bare gradient fit,
// such sharp edges pull the corners 0.03 to 0.07 px RMS towards the pixel grid,
// which costs a calibration from a dozen poses about a pixel of principal
// point. What the render leaves: edge steps of 1/16 px, i.e. 0.018 px RMS on an
// axis-aligned edge and far less on turned ones, averaged over the window's
// edge pixels, and 8-bit rounding (0.3 / 255 of the contrast per pixel):
// together about 0.01 px; 0.02 px leaves room for the fit's own tolerance.
TEST(FindChessboard, CornersOfSharpPhotosLieOnTheirCorners) {
  for (double degrees : {2.0, 9.0, 23.0, 37.0}) {
    const TurnedBoard board = turnedBoard({6, 5}, degrees, 16, {400, 400});
    std::vector<cv::Point2f> found;
    ASSERT_TRUE(findChessboard(board.gray, {6, 5}, &found)) << degrees;
    EXPECT_LT(rmsDistance(found, board.corners), 0.02) << "at " << degrees << " degrees";
  }
}

// The detector's own order, reversed, mirrored or turned, comes back to one.
TEST(OrientChessboard, EveryOrderOfTheSameCornersEndsTheSame) {
  const TurnedBoard board = turnedBoard({7, 12}, 15);
  std::vector<cv::Point2f> reversed(board.corners.rbegin(), board.corners.rend());
  std::vector<cv::Point2f> mirrored = board.corners;
  for (int r = 0; r < 12; ++r) {
    std::reverse(mirrored.begin() + r * 7, mirrored.begin() + (r + 1) * 7);
  }
  for (std::vector<cv::Point2f> corners : {board.corners, reversed, mirrored}) {
    orientChessboard(board.gray, {7, 12}, corners);
    EXPECT_EQ(largestDistance(corners, board.corners), 0.0);
  }
}

TEST(FindChessboard, OtherBoardsAndBlankImagesAreNotFound) {
  std::vector<cv::Point2f> found;
  EXPECT_FALSE(findChessboard(cv::Mat(600, 800, CV_8UC1, cv::Scalar(255)), {9, 6}, &found));
  EXPECT_FALSE(findChessboard(turnedBoard({7, 12}, 10).gray, {9, 6}, &found));
  EXPECT_FALSE(findChessboard(turnedBoard({9, 6}, 10).gray, {7, 12}, &found));
}

}  // namespace

}  // namespace slscan

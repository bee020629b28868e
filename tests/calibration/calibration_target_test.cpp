/*
 * Checks the chessboard target from layout to detection: placeTarget chooses or accepts a square
 * size and position, renderTarget draws the board, and targetCorners gives the inner corners the
 * drawing should have. The last test closes the loop by searching the rendered image and comparing
 * what is found with those computed corners. Corners lie on pixel boundaries, so their coordinates
 * end in .5.
 */
#include "calibration/calibration_target.h"

#include <gtest/gtest.h>

namespace slscan {

TEST(PlaceTarget, DefaultFillsTheRightHalfWithAHalfSquareBorder) {
  const cv::Size projector(1024, 768);
  CalibrationTarget target;
  // A square size of 0 and a place of {-1, -1} leave both to placeTarget.
  ASSERT_EQ(
      placeTarget(projector, TargetLayout::kRightHalf, kDefaultTargetCorners, 0, {-1, -1}, &target),
      "");
  // 8 x 13 squares plus a border of half a square on each side: 9 x 14 in
  // 512 x 768 pixels, so the height decides: 768 / 14 = 54.
  EXPECT_EQ(target.squarePx, 54);
  const std::vector<cv::Point2f> corners = targetCorners(target);
  // The first inner corner is one whole square inside the board, plus the half-square border: 1.5
  // squares from the edge of the right half, which starts at x = 512. The 1 px of slack covers the
  // half-pixel corner position.
  EXPECT_GE(corners.front().x - 512, target.squarePx * 1.5 - 1);
  EXPECT_GE(corners.front().y, target.squarePx * 1.5 - 1);
  EXPECT_LE(corners.back().x, 1024 - target.squarePx * 1.5);
  EXPECT_LE(corners.back().y, 768 - target.squarePx * 1.5);
  // 12 rows of corners span 11 squares: 11 * 54 = 594 px, above 576.
  EXPECT_GT(corners.back().y - corners.front().y, 0.75 * 768);
}

TEST(PlaceTarget, FullImageForPairsAndGivenPlacesOrRefusals) {
  const cv::Size projector(1024, 768);
  CalibrationTarget target;
  ASSERT_EQ(placeTarget(projector, TargetLayout::kFullImage, {15, 11}, 0, {-1, -1}, &target), "");
  EXPECT_EQ(target.squarePx, 59);  // min(1024 / 17, 768 / 13)
  EXPECT_GT(targetCorners(target).back().x - targetCorners(target).front().x, 0.75 * 1024);

  ASSERT_EQ(placeTarget(projector, TargetLayout::kRightHalf, {7, 12}, 40, {600, 100}, &target), "");
  // One 40 px square in from the given place, less half a pixel: 600 + 40 - 0.5 and 100 + 40 -
  // 0.5.
  EXPECT_EQ(targetCorners(target).front(), cv::Point2f(639.5f, 139.5f));

  // 8 squares of 80 px from x = 600 would end at 1240, beyond the 1024 px width.
  EXPECT_NE(placeTarget(projector, TargetLayout::kRightHalf, {7, 12}, 80, {600, 100}, &target), "");
  // With the border, 202 x 302 squares in 512 x 768 would leave only 2 px a square.
  EXPECT_NE(placeTarget(projector, TargetLayout::kRightHalf, {200, 300}, 0, {-1, -1}, &target), "");
}

TEST(RenderTarget, TopLeftSquareBlackAndCornersBetweenSquares) {
  const CalibrationTarget target{{3, 2}, 10, {5, 7}};
  const cv::Mat image = renderTarget(target, {60, 50});
  // at() takes the row first, so this is x = 5, y = 7, the board's first pixel.
  EXPECT_EQ(image.at<uchar>(7, 5), 0);
  EXPECT_EQ(image.at<uchar>(6, 5), 255);
  EXPECT_EQ(image.at<uchar>(7, 15), 255);
  EXPECT_EQ(image.at<uchar>(17, 15), 0);
  EXPECT_EQ(image.at<uchar>(36, 44), 255);  // bottom-right square (3, 2): odd, white
  EXPECT_EQ(image.at<uchar>(36, 34), 0);    // its neighbour (2, 2)
  // Corner (1, 1) sits where squares (0, 0) and (1, 1) meet: between pixels 14 and 15.
  EXPECT_EQ(targetCorners(target).front(), cv::Point2f(14.5f, 16.5f));
}

// cal.png may be any chessboard image: its corners come from the image.
TEST(FindTargetCorners, FindsTheCountAndTheCornersOfAnyBoard) {
  const cv::Size projector(1024, 768);
  struct Case {
    TargetLayout layout;
    cv::Size corners;
  };
  for (const Case& c :
       {Case{TargetLayout::kRightHalf, kDefaultTargetCorners},
        Case{TargetLayout::kFullImage, {15, 11}}, Case{TargetLayout::kFullImage, {9, 6}}}) {
    CalibrationTarget target;
    ASSERT_EQ(placeTarget(projector, c.layout, c.corners, 0, {-1, -1}, &target), "");
    cv::Size found;
    std::vector<cv::Point2f> corners;
    ASSERT_TRUE(findTargetCorners(renderTarget(target, projector), &found, &corners)) << c.corners;
    EXPECT_EQ(found, c.corners);
    const std::vector<cv::Point2f> truth = targetCorners(target);
    // Must stop the test on a mismatch, since the loop indexes corners by truth's size.
    ASSERT_EQ(corners.size(), truth.size());
    for (std::size_t i = 0; i < truth.size(); ++i) {
      ASSERT_LT(cv::norm(corners[i] - truth[i]), 0.01) << c.corners << " corner " << i;
    }
  }
  // A board that touches the image's edges is found too.
  CalibrationTarget edge{{7, 5}, 64, {0, 0}};
  cv::Size found;
  std::vector<cv::Point2f> corners;
  // 8 x 6 squares of 64 px fill 512 x 384 exactly, leaving no white margin.
  EXPECT_TRUE(findTargetCorners(renderTarget(edge, {512, 384}), &found, &corners));
  EXPECT_EQ(found, cv::Size(7, 5));
  EXPECT_FALSE(findTargetCorners(cv::Mat(384, 512, CV_8UC1, cv::Scalar(255)), &found, &corners));
}

}  // namespace slscan

// The board plane and the projected board's points on it, on the synthetic
// rig of synthetic_board_photo.h (camera f 1000 px, board at 550-750 mm).
//
// Bounds: at 650-720 mm a camera pixel spans 0.65-0.72 mm on the board (up to
// 0.9 mm at 25 degrees of tilt). On these noise-free renders of 3 x 3 rays per
// pixel an edge moves in steps of a third of a pixel, and corners are found
// within 0.3 px (measured 0.25): 0.27 mm on the board. The board pose from the
// printed corners errs by as much again at the far side of the projected
// board, so a point on the board is within about 0.5 mm; the bound is 0.6 mm. A wrong pairing of
// corners, a mirrored or turned board, a plane in the wrong place or a ray
// through the wrong pixel is off by a square (20 mm or 34 projector pixels).

#include "calibration/board_plane.h"

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>

#include "calibration/calibration_target.h"
#include "calibration/chessboard_corners.h"
#include "calibration/projected_board.h"
#include "tests/calibration/synthetic_board_photo.h"

namespace slscan {

namespace {

struct Tilt {
  double distance, x, y;  // mm, degrees
};

// Side by side, the projected board keeps clear of the printed one from about
// 650 mm on in this rig; nearer, the projector's parallax moves it over.
const Tilt kTilts[] = {{650, 0, 0}, {700, -12, 0}, {700, 0, 25}, {650, -15, -20}, {720, 10, 15}};

// Side by side the camera looks at the blank part's edge; for pairs, with the
// projected board over the printed one, at the printed board.
const cv::Point2d kBesideAim{185, 70};
const cv::Point2d kPairAim{110, 50};

BoardPose truePose(const Tilt& tilt, cv::Point2d aim = kBesideAim) {
  BoardPose pose;
  syntheticBoardPose(tilt.distance, tilt.x, tilt.y, &pose.rotation, &pose.translation, aim);
  return pose;
}

double largestDistance(const std::vector<cv::Point3f>& found,
                       const std::vector<cv::Point3d>& truth) {
  double largest = 0;
  for (std::size_t i = 0; i < found.size(); ++i) {
    largest = std::max(largest, cv::norm(cv::Point3d(found[i]) - truth[i]));
  }
  return largest;
}

// Exact pixels of board points come back to the points, through a pose from
// exact pixels of the printed corners.
TEST(PixelsOnBoard, ExactPixelsGiveTheirBoardPoints) {
  const SyntheticPhotoRig rig = syntheticPhotoRig();
  const cv::Mat cameraMatrix(rig.camera.matrix);
  const cv::Mat distortion(rig.camera.distortion);
  const std::vector<cv::Point3f> printed = printedBoardPoints(rig.printedCorners, rig.squareMm);
  for (const Tilt& tilt : kTilts) {
    const BoardPose pose = truePose(tilt);
    std::vector<cv::Point2f> printedPixels;
    for (const cv::Point3f& p : printed) {
      printedPixels.emplace_back(cameraPixelOf(rig, pose.rotation, pose.translation, p));
    }
    const BoardPose found = boardPoseFromCorners(printed, printedPixels, cameraMatrix, distortion);
    std::vector<cv::Point3d> truth;
    std::vector<cv::Point2f> pixels;
    for (double x = -30; x <= 410; x += 55) {
      for (double y = -100; y <= 240; y += 40) {
        truth.emplace_back(x, y, 0);
        pixels.emplace_back(cameraPixelOf(rig, pose.rotation, pose.translation, truth.back()));
      }
    }
    // Float pixels (1e-4 px) and float board points: a few thousandths of a mm.
    EXPECT_LT(largestDistance(pixelsOnBoard(pixels, found, cameraMatrix, distortion), truth), 0.005)
        << tilt.distance << " " << tilt.x << " " << tilt.y;
  }
}

// The projected board's corners in a rendered photo, carried onto the board,
// land where the projector's rays through cal.png's corners meet it.
struct ProjectedPoints {
  std::vector<cv::Point3f> onBoard;
  std::vector<cv::Point3d> truth;
};

ProjectedPoints projectedPoints(const SyntheticPhotoRig& rig, const CalibrationTarget& target,
                                const Tilt& tilt, bool pairs) {
  const cv::Mat cameraMatrix(rig.camera.matrix);
  const cv::Mat distortion(rig.camera.distortion);
  const BoardPose pose = truePose(tilt, pairs ? kPairAim : kBesideAim);
  const cv::Mat cal = renderTarget(target, rig.projector.size);
  const cv::Mat white(rig.projector.size, CV_8UC1, cv::Scalar(255));
  const cv::Mat underTarget = renderBoardPhoto(rig, pose.rotation, pose.translation, cal);
  const cv::Mat underWhite = renderBoardPhoto(rig, pose.rotation, pose.translation, white);
  ProjectedPoints result;
  std::vector<cv::Point2f> printedCorners;
  if (!findChessboard(pairs ? underWhite : underTarget, rig.printedCorners, &printedCorners)) {
    ADD_FAILURE() << "printed board not found";
    return result;
  }
  const BoardPose found = boardPoseFromCorners(printedBoardPoints(rig.printedCorners, rig.squareMm),
                                               printedCorners, cameraMatrix, distortion);
  std::vector<cv::Point2f> corners;
  if (pairs) {
    EXPECT_TRUE(findChessboard(projectionDifference(underWhite, underTarget), target.innerCorners,
                               &corners));
  } else {
    EXPECT_EQ(findProjectedBoardBeside(underTarget, printedCorners, rig.printedCorners,
                                       target.innerCorners, &corners),
              ProjectedBoardResult::kFound)
        << tilt.distance << " mm, " << tilt.x << ", " << tilt.y << " degrees";
  }
  if (corners.empty()) return result;
  result.onBoard = pixelsOnBoard(corners, found, cameraMatrix, distortion);
  for (const cv::Point2f& c : targetCorners(target)) {
    result.truth.push_back(projectorPixelOnBoard(rig, pose.rotation, pose.translation, c));
  }
  return result;
}

TEST(ProjectedBoard, SideBySideCornersLandOnTheProjectorRays) {
  const SyntheticPhotoRig rig = syntheticPhotoRig();
  CalibrationTarget target;
  ASSERT_EQ(placeTarget(rig.projector.size, TargetLayout::kRightHalf, kDefaultTargetCorners, 0,
                        {-1, -1}, &target),
            "");
  for (const Tilt& tilt : {kTilts[0], kTilts[1], kTilts[2]}) {
    const ProjectedPoints points = projectedPoints(rig, target, tilt, false);
    ASSERT_FALSE(points.onBoard.empty());
    EXPECT_LT(largestDistance(points.onBoard, points.truth), 0.6) << tilt.x << " " << tilt.y;
  }
}

// Turned towards the projector, the projected board runs off the calibration
// board's edge: its last column would be found on the cut, 9 mm off.
TEST(ProjectedBoard, BoardRunningOffTheEdgeIsNotFound) {
  const SyntheticPhotoRig rig = syntheticPhotoRig();
  CalibrationTarget target;
  ASSERT_EQ(placeTarget(rig.projector.size, TargetLayout::kRightHalf, kDefaultTargetCorners, 0,
                        {-1, -1}, &target),
            "");
  const BoardPose pose = truePose(kTilts[3]);
  const cv::Mat photo = renderBoardPhoto(rig, pose.rotation, pose.translation,
                                         renderTarget(target, rig.projector.size));
  std::vector<cv::Point2f> printedCorners;
  ASSERT_TRUE(findChessboard(photo, rig.printedCorners, &printedCorners));
  std::vector<cv::Point2f> corners;
  EXPECT_EQ(findProjectedBoardBeside(photo, printedCorners, rig.printedCorners, target.innerCorners,
                                     &corners),
            ProjectedBoardResult::kNotFound);
}

// A board over the printed one: found in the difference of the pair, and
// without it never taken for a board beside the printed one.
TEST(ProjectedBoard, OverlappingBoardsNeedThePair) {
  const SyntheticPhotoRig rig = syntheticPhotoRig();
  CalibrationTarget target;
  ASSERT_EQ(
      placeTarget(rig.projector.size, TargetLayout::kFullImage, {11, 8}, 0, {-1, -1}, &target), "");
  const ProjectedPoints points = projectedPoints(rig, target, kTilts[1], true);
  ASSERT_FALSE(points.onBoard.empty());
  EXPECT_LT(largestDistance(points.onBoard, points.truth), 0.6);

  const BoardPose pose = truePose(kTilts[1], kPairAim);
  const cv::Mat photo = renderBoardPhoto(rig, pose.rotation, pose.translation,
                                         renderTarget(target, rig.projector.size));
  // The projected board hides the printed one from the chessboard finder: its
  // corners are where the camera sees them, as the white photo of a pair gives them.
  std::vector<cv::Point2f> printedCorners;
  for (const cv::Point3f& p : printedBoardPoints(rig.printedCorners, rig.squareMm)) {
    printedCorners.emplace_back(cameraPixelOf(rig, pose.rotation, pose.translation, p));
  }
  std::vector<cv::Point2f> corners;
  EXPECT_NE(findProjectedBoardBeside(photo, printedCorners, rig.printedCorners, target.innerCorners,
                                     &corners),
            ProjectedBoardResult::kFound);
}

// The projector calibrated as a camera from its corners' points on the board
// recovers its intrinsics: the planar points carry the projector's geometry.
TEST(ProjectedBoard, PointsOnTheBoardCalibrateTheProjector) {
  const SyntheticPhotoRig rig = syntheticPhotoRig();
  CalibrationTarget target;
  ASSERT_EQ(
      placeTarget(rig.projector.size, TargetLayout::kFullImage, {11, 8}, 0, {-1, -1}, &target), "");
  std::vector<std::vector<cv::Point3f>> objectPoints;
  std::vector<std::vector<cv::Point2f>> projectorPixels;
  for (const Tilt& tilt : kTilts) {
    const ProjectedPoints points = projectedPoints(rig, target, tilt, true);
    ASSERT_FALSE(points.onBoard.empty());
    objectPoints.push_back(points.onBoard);
    projectorPixels.push_back(targetCorners(target));
  }
  cv::Mat matrix;
  cv::Mat distortion;
  std::vector<cv::Mat> rvecs;
  std::vector<cv::Mat> tvecs;
  const double rms = cv::calibrateCamera(objectPoints, projectorPixels, rig.projector.size, matrix,
                                         distortion, rvecs, tvecs, cv::CALIB_FIX_K3);
  // 0.2 mm on the board is 0.3 projector pixels at 650 mm (f 980 px).
  EXPECT_LT(rms, 0.3);
  EXPECT_NEAR(matrix.at<double>(0, 0), rig.projector.matrix(0, 0), 0.01 * 980);
  EXPECT_NEAR(matrix.at<double>(1, 1), rig.projector.matrix(1, 1), 0.01 * 985);
  EXPECT_NEAR(matrix.at<double>(0, 2), rig.projector.matrix(0, 2), 5);
  EXPECT_NEAR(matrix.at<double>(1, 2), rig.projector.matrix(1, 2), 5);
  EXPECT_NEAR(distortion.at<double>(0), rig.projector.distortion[0], 0.02);
}

}  // namespace

}  // namespace slscan

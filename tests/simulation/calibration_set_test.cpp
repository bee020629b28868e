// The rig's calibration captures, judged by OpenCV's chessboard detector
// against the rig's own geometry.
//
// Bounds: a corner found by cv::cornerSubPix in a photo of 4 x 4 rays per
// pixel with noise 1 gray level on edges of about 150 gray levels lies within
// about 0.1 px of the true corner; lens distortion bends a square's edges by
// less than 0.05 px over the 11 x 11 px search window. 0.3 px leaves room for
// both, and a wrong pose, size or lens would move the corners by pixels.

#include "simulation/calibration_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "patterns/gray_codes.h"
#include "simulation/work_folder.h"
#include "tests/support/test_support.h"

namespace slscan {

namespace {

constexpr double kCornerBound = 0.3;  // px, derived above
const cv::Size kPrinted(9, 7);

VirtualRig smallRig() {
  VirtualRig rig = makeRig("oblique", {512, 384}, {256, 192});
  giveOwnLenses(&rig);
  rig.seed = 3;
  return rig;
}

// A set of two poses, rendered once per test program run.
struct RenderedSet {
  TempFolder folder;
  VirtualRig rig = smallRig();
  CalibrationSetOptions options;
  CalibrationSetPlan plan;

  explicit RenderedSet(bool pairs) {
    options.poses = 2;
    options.seed = 4;
    options.pairs = pairs;
    EXPECT_EQ(planCalibrationSet(rig, options, &plan), "");
    EXPECT_EQ(writeCalibrationSet(folder.path(), rig, options, plan), "");
  }
  cv::Mat gray(const std::string& relative) const {
    return cv::imread(folder.file(relative), cv::IMREAD_GRAYSCALE);
  }
};

std::vector<cv::Point2f> findCorners(const cv::Mat& gray, cv::Size pattern) {
  std::vector<cv::Point2f> corners;
  if (!cv::findChessboardCorners(gray, pattern, corners,
                                 cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE)) {
    return {};
  }
  cv::cornerSubPix(gray, corners, cv::Size(5, 5), cv::Size(-1, -1),
                   cv::TermCriteria(cv::TermCriteria::EPS | cv::TermCriteria::COUNT, 50, 1e-3));
  return corners;
}

// The largest distance from a found corner to the nearest expected one (the
// detector may start from either end of the board), and every expected
// corner matched by a found one.
double worstMatch(const std::vector<cv::Point2f>& found, const std::vector<cv::Point2d>& expected) {
  EXPECT_EQ(found.size(), expected.size());
  double worst = 0;
  for (const cv::Point2f& f : found) {
    double nearest = 1e300;
    for (const cv::Point2d& e : expected) nearest = std::min(nearest, cv::norm(cv::Point2d(f) - e));
    worst = std::max(worst, nearest);
  }
  return worst;
}

// Where the camera sees the printed inner corners.
std::vector<cv::Point2d> printedCornersInCamera(const VirtualRig& rig, const PrintedBoard& board) {
  std::vector<cv::Point2d> corners;
  for (int j = 0; j < board.squares.height - 1; ++j) {
    for (int i = 0; i < board.squares.width - 1; ++i) {
      corners.push_back(rig.camera.project(board.toCamera(board.cornerOnBoard(i, j))));
    }
  }
  return corners;
}

// Where a projector pixel's light meets the board, in board coordinates.
cv::Point2d onBoard(const VirtualRig& rig, const PrintedBoard& board, cv::Point2d projectorPixel) {
  const cv::Vec3d origin = rig.projectorCentre();
  const cv::Vec3d direction = rig.rotation.t() * rig.projector.rayThrough(projectorPixel);
  const cv::Vec3d normal = board.frontNormal();
  const double t = normal.dot(board.origin - origin) / normal.dot(direction);
  const cv::Vec3d local = board.rotation.t() * (origin + t * direction - board.origin);
  return {local[0], local[1]};
}

std::vector<cv::Point2d> projectedCornersInCamera(const VirtualRig& rig, const PrintedBoard& board,
                                                  const std::vector<cv::Point2d>& corners) {
  std::vector<cv::Point2d> seen;
  for (const cv::Point2d& corner : corners) {
    seen.push_back(rig.camera.project(board.toCamera(onBoard(rig, board, corner))));
  }
  return seen;
}

TEST(CalibrationSet, HoldsEveryPhotoAndTheTruth) {
  const RenderedSet set(false);
  const int patterns = GrayCodes(256, 192).getNumOfImgs();
  std::vector<std::string> photos, numbered;
  for (int k = 1; k <= patterns; ++k) photos.push_back(std::to_string(k) + ".png");
  for (int k = 1; k <= 2; ++k) numbered.push_back(std::to_string(k) + ".png");
  std::sort(photos.begin(), photos.end());
  for (const char* pose : {"pose_01", "pose_02"}) {
    EXPECT_EQ(listFolder(set.folder.file(pose)), photos) << pose;
  }
  EXPECT_FALSE(fileExists(set.folder.file("pose_03")));
  EXPECT_EQ(listFolder(set.folder.file("scan/camCalib")), numbered);
  EXPECT_EQ(listFolder(set.folder.file("scan/projCalib")), numbered);
  EXPECT_TRUE(listFolder(set.folder.file("reconstruction/input")).empty());
  EXPECT_EQ(
      listFolder(set.folder.file("truth")),
      (std::vector<std::string>{"boards.yml", "cam_distortion.txt", "cam_matrix.txt",
                                "proj_distortion.txt", "proj_matrix.txt",
                                "proj_rotation_matrix.txt", "proj_trans_vectror.txt", "rig.yml"}));
  const cv::Mat cal = cv::imread(set.folder.file("scan/cal.png"), cv::IMREAD_UNCHANGED);
  EXPECT_EQ(cal.size(), cv::Size(256, 192));
  EXPECT_EQ(cv::norm(cal, set.plan.projected.image, cv::NORM_INF), 0);
  const std::string config = readFile(set.folder.file("zebConfig.xml"));
  EXPECT_NE(config.find("<Width>256</Width>"), std::string::npos);
  VirtualRig read;
  ASSERT_EQ(readRig(set.folder.file(kRigFile), &read), "");
  EXPECT_EQ(read.projector.k3, set.rig.projector.k3);
  EXPECT_TRUE(read.scene.hasObjects) << "the truth keeps the default scene";
  // Photo 1 of a scan is the white one, photo 2 the black one.
  EXPECT_GT(cv::mean(set.gray("pose_01/1.png"))[0], cv::mean(set.gray("pose_01/2.png"))[0] + 40);
}

// The printed chessboard is found where the rig put it, in the camera photos
// and in the white photo of each scan; its black squares are dark, not black.
TEST(CalibrationSet, PrintedCornersAreWhereTheRigPutThem) {
  const RenderedSet set(false);
  for (int k = 0; k < 2; ++k) {
    const std::vector<cv::Point2d> expected =
        printedCornersInCamera(set.rig, set.plan.scanPoses[k]);
    const std::string number = std::to_string(k + 1);
    for (const std::string& photo :
         {"scan/camCalib/" + number + ".png", poseFolderName(k + 1) + "/1.png"}) {
      const cv::Mat gray = set.gray(photo);
      const std::vector<cv::Point2f> found = findCorners(gray, kPrinted);
      ASSERT_FALSE(found.empty()) << photo;
      EXPECT_LT(worstMatch(found, expected), kCornerBound) << photo;
    }
    // The photo's darkest board pixels: a lit black square, above zero.
    double darkest = 0;
    cv::minMaxLoc(set.gray("scan/camCalib/" + number +
                           ".png")(cv::Rect(cv::Point2i(expected[0]), cv::Size(3, 3))),
                  &darkest);
    EXPECT_GT(darkest, 2) << number;
  }
}

// Beside the printed board, the projected chessboard is found where the
// projector throws it, every corner on the blank part, and the printed board
// is found in the same photo.
TEST(CalibrationSet, ProjectedCornersLandBesideThePrintedBoard) {
  const RenderedSet set(false);
  const ProjectedChessboard& projected = set.plan.projected;
  ASSERT_FALSE(projected.corners.empty());
  for (const cv::Point2d& corner : projected.corners) EXPECT_GT(corner.x, 256 / 2.0);
  for (int k = 0; k < 2; ++k) {
    const PrintedBoard& board = set.plan.projectorPoses[k];
    const std::string photo = "scan/projCalib/" + std::to_string(k + 1) + ".png";
    const cv::Mat gray = set.gray(photo);
    const std::vector<cv::Point2f> found = findCorners(gray, projected.innerCorners);
    ASSERT_FALSE(found.empty()) << photo;
    EXPECT_LT(worstMatch(found, projectedCornersInCamera(set.rig, board, projected.corners)),
              kCornerBound)
        << photo;
    for (const cv::Point2d& corner : projected.corners) {
      EXPECT_GT(onBoard(set.rig, board, corner).x, blankPartStart(board)) << photo;
    }
    EXPECT_FALSE(findCorners(gray, kPrinted).empty()) << photo;
  }
}

// With pairs both photos of pose K show the board at pose K, and the
// projected chessboard, spread over the projector image, is found in their
// difference even where it overlaps the printed one.
TEST(CalibrationSet, PairsShareThePoseAndTheProjectedBoardFillsTheProjector) {
  const RenderedSet set(true);
  const ProjectedChessboard& projected = set.plan.projected;
  double minX = 1e9, maxX = 0, minY = 1e9, maxY = 0;
  for (const cv::Point2d& c : projected.corners) {
    minX = std::min(minX, c.x), maxX = std::max(maxX, c.x);
    minY = std::min(minY, c.y), maxY = std::max(maxY, c.y);
  }
  EXPECT_GT(maxX - minX, 0.75 * 256);
  EXPECT_GT(maxY - minY, 0.7 * 192);
  for (int k = 0; k < 2; ++k) {
    const PrintedBoard& board = set.plan.scanPoses[k];
    EXPECT_EQ(set.plan.projectorPoses[k].origin, board.origin);
    const std::string number = std::to_string(k + 1);
    const cv::Mat white = set.gray("scan/camCalib/" + number + ".png");
    const cv::Mat shown = set.gray("scan/projCalib/" + number + ".png");
    EXPECT_LT(worstMatch(findCorners(white, kPrinted), printedCornersInCamera(set.rig, board)),
              kCornerBound);
    // The photo under cal.png over the photo under white: the projected
    // chessboard alone, whatever the print under it.
    cv::Mat ratio;
    cv::divide(shown, cv::max(white, 1), ratio, 255, CV_8U);
    const std::vector<cv::Point2f> found = findCorners(ratio, projected.innerCorners);
    ASSERT_FALSE(found.empty()) << number;
    // Over the print's black squares the ratio has a tenth of the light and
    // ten times the noise: there corners come within a pixel only.
    const std::vector<cv::Point2d> expected =
        projectedCornersInCamera(set.rig, board, projected.corners);
    std::vector<cv::Point2f> foundOffPrint;
    std::vector<cv::Point2d> expectedOffPrint;
    const cv::Rect2d print(board.chessOrigin - cv::Point2d(board.square, board.square),
                           cv::Size2d((board.squares.width + 2) * board.square,
                                      (board.squares.height + 2) * board.square));
    for (const cv::Point2f& f : found) {
      const auto nearest = std::min_element(
          expected.begin(), expected.end(), [&](const cv::Point2d& a, const cv::Point2d& b) {
            return cv::norm(a - cv::Point2d(f)) < cv::norm(b - cv::Point2d(f));
          });
      if (!print.contains(onBoard(set.rig, board, projected.corners[nearest - expected.begin()]))) {
        foundOffPrint.push_back(f);
        expectedOffPrint.push_back(*nearest);
      }
    }
    EXPECT_GT(foundOffPrint.size(), found.size() / 3) << number;
    EXPECT_LT(worstMatch(foundOffPrint, expectedOffPrint), kCornerBound) << number;
    EXPECT_LT(worstMatch(found, expected), 1.0) << number;
  }
}

// The default set at full size as a careful user takes it (the poses alone,
// nothing rendered), for several seeds. The printed corners come within 30 %
// of the image size of every image corner: nearer, the oblique projector
// would not light them (it lights little of the camera's lower right).
TEST(CalibrationPoses, SpreadOverDepthTiltAndImage) {
  VirtualRig rig = makeRig("oblique");
  giveOwnLenses(&rig);
  for (std::uint64_t seed : {1, 2, 3, 4, 5}) {
    CalibrationSetOptions options;
    options.seed = seed;
    CalibrationSetPlan plan;
    ASSERT_EQ(planCalibrationSet(rig, options, &plan), "") << seed;
    ASSERT_EQ(plan.scanPoses.size(), 12u);
    ASSERT_EQ(plan.projectorPoses.size(), 12u);
    double nearest = 1e9, farthest = 0;
    int leftUp = 0, leftDown = 0, rightUp = 0, rightDown = 0;
    bool cornerReached[4] = {false, false, false, false};
    double projectorMinX = 1e9, projectorMaxX = 0, projectorMinY = 1e9, projectorMaxY = 0;
    for (const PrintedBoard& board : plan.scanPoses) {
      const cv::Vec3d centre = board.toCamera(board.chessCentre());
      nearest = std::min(nearest, centre[2]), farthest = std::max(farthest, centre[2]);
      const cv::Vec3d n = board.frontNormal();
      const double tilt = std::acos(-n[2]) * 180 / CV_PI;
      EXPECT_LE(tilt, 35.001) << seed;
      // The normal leans left or right, up or down, by more than 10 degrees.
      const double lean = std::sin(10 * CV_PI / 180);
      leftUp += n[0] < -lean ? 1 : 0, rightDown += n[0] > lean ? 1 : 0;
      leftDown += n[1] < -lean ? 1 : 0, rightUp += n[1] > lean ? 1 : 0;
      for (const cv::Point2d& c : printedCornersInCamera(rig, board)) {
        const double x = c.x / rig.camera.width, y = c.y / rig.camera.height;
        cornerReached[0] = cornerReached[0] || (x < 0.3 && y < 0.3);
        cornerReached[1] = cornerReached[1] || (x > 0.7 && y < 0.3);
        cornerReached[2] = cornerReached[2] || (x < 0.3 && y > 0.7);
        cornerReached[3] = cornerReached[3] || (x > 0.7 && y > 0.7);
      }
      for (int j = 0; j < board.squares.height - 1; ++j) {
        for (int i = 0; i < board.squares.width - 1; ++i) {
          const cv::Point2d p =
              rig.projector.project(rig.toProjector(board.toCamera(board.cornerOnBoard(i, j))));
          projectorMinX = std::min(projectorMinX, p.x),
          projectorMaxX = std::max(projectorMaxX, p.x);
          projectorMinY = std::min(projectorMinY, p.y),
          projectorMaxY = std::max(projectorMaxY, p.y);
        }
      }
    }
    EXPECT_LT(nearest, 660) << seed;
    EXPECT_GT(farthest, 880) << seed;
    EXPECT_GE(std::min({leftUp, leftDown, rightUp, rightDown}), 2) << seed;
    for (int c = 0; c < 4; ++c)
      EXPECT_TRUE(cornerReached[c]) << "image corner " << c << ", seed " << seed;
    // The printed corners are seen over most of the projector image too.
    EXPECT_GT(projectorMaxX - projectorMinX, 0.5 * rig.projector.width) << seed;
    EXPECT_GT(projectorMaxY - projectorMinY, 0.5 * rig.projector.height) << seed;

    CalibrationSetPlan again;
    ASSERT_EQ(planCalibrationSet(rig, options, &again), "");
    EXPECT_EQ(again.scanPoses[7].origin, plan.scanPoses[7].origin) << "seeded";
    options.pairs = true;
    ASSERT_EQ(planCalibrationSet(rig, options, &again), "") << "pairs, seed " << seed;
  }
}

// A weak set on purpose: four poses, all facing the camera.
TEST(CalibrationPoses, MaxTiltZeroFacesTheCamera) {
  VirtualRig rig = makeRig("oblique");
  giveOwnLenses(&rig);
  CalibrationSetOptions options;
  options.poses = 4;
  options.maxTiltDeg = 0;
  CalibrationSetPlan plan;
  ASSERT_EQ(planCalibrationSet(rig, options, &plan), "");
  ASSERT_EQ(plan.scanPoses.size(), 4u);
  for (const auto* poses : {&plan.scanPoses, &plan.projectorPoses}) {
    for (const PrintedBoard& board : *poses) {
      EXPECT_LT(cv::norm(board.frontNormal() - cv::Vec3d(0, 0, -1)), 1e-12);
    }
  }
}

TEST(ProjectedChessboard, HasNoHalfTurnSymmetryAndDiffersFromThePrintedBoard) {
  for (const cv::Size size :
       {cv::Size(1024, 768), cv::Size(1280, 800), cv::Size(384, 288), cv::Size(1920, 1080)}) {
    for (bool whole : {false, true}) {
      const ProjectedChessboard board = projectedChessboard(size, whole);
      const cv::Size& n = board.innerCorners;
      EXPECT_EQ((n.width + n.height) % 2, 1) << size << whole;
      EXPECT_NE(n, kPrinted);
      EXPECT_NE(n, cv::Size(kPrinted.height, kPrinted.width));
      EXPECT_EQ(board.corners.size(), static_cast<std::size_t>(n.area()));
      // OpenCV finds exactly these corners in the image itself.
      cv::Mat gray;
      cv::cvtColor(board.image, gray, cv::COLOR_BGR2GRAY);
      EXPECT_LT(worstMatch(findCorners(gray, n), board.corners), 0.05) << size << whole;
    }
  }
}

}  // namespace

}  // namespace slscan

#include "simulation/calibration_set.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "config/settings.h"
#include "patterns/gray_codes.h"
#include "simulation/calibration_board.h"
#include "simulation/photo_renderer.h"
#include "simulation/rig_files.h"
#include "simulation/work_folder.h"

namespace slscan {

namespace {

constexpr double kDegree = CV_PI / 180;

cv::Matx33d rotationAbout(int axis, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  if (axis == 0) return {1, 0, 0, 0, c, -s, 0, s, c};
  if (axis == 1) return {c, 0, s, 0, 1, 0, -s, 0, c};
  return {c, -s, 0, s, c, 0, 0, 0, 1};
}

// What a pose is made from: a point of the board (the anchor) on the ray of a
// pixel of the camera or of the projector, at a depth, the board tilted by an
// angle towards a direction and rolled.
struct PoseDesign {
  cv::Point2d anchorOnBoard;  // mm
  bool fromProjector = false;
  cv::Point2d pixel;  // of the camera, or of the projector
  double depth = 0;   // mm, z in camera coordinates of the anchor
  double tilt = 0;    // radians
  double tiltDirection = 0;
  double roll = 0;
};

PrintedBoard placeBoard(const VirtualRig& rig, const PrintedBoard& layout,
                        const PoseDesign& design) {
  cv::Vec3d origin(0, 0, 0), direction = rig.camera.rayThrough(design.pixel);
  if (design.fromProjector) {
    origin = rig.projectorCentre();
    direction = rig.rotation.t() * rig.projector.rayThrough(design.pixel);
  }
  const cv::Vec3d anchorInCam = origin + direction * ((design.depth - origin[2]) / direction[2]);
  PrintedBoard board = layout;
  board.rotation = rotationAbout(2, design.roll) *
                   rotationAbout(1, design.tilt * std::sin(design.tiltDirection)) *
                   rotationAbout(0, design.tilt * std::cos(design.tiltDirection));
  board.origin =
      anchorInCam - board.rotation * cv::Vec3d(design.anchorOnBoard.x, design.anchorOnBoard.y, 0);
  return board;
}

bool insideWithMargin(const PinholeLens& lens, cv::Point2d pixel, double margin) {
  return pixel.x >= margin - 0.5 && pixel.y >= margin - 0.5 &&
         pixel.x <= lens.width - 0.5 - margin && pixel.y <= lens.height - 0.5 - margin;
}

// Points along the outline of a rectangle, corners included.
std::vector<cv::Point2d> outline(cv::Point2d topLeft, cv::Point2d bottomRight, int perSide) {
  std::vector<cv::Point2d> points;
  for (int n = 0; n < perSide; ++n) {
    const double a = static_cast<double>(n) / perSide;
    points.emplace_back(topLeft.x + a * (bottomRight.x - topLeft.x), topLeft.y);
    points.emplace_back(bottomRight.x, topLeft.y + a * (bottomRight.y - topLeft.y));
    points.emplace_back(bottomRight.x - a * (bottomRight.x - topLeft.x), bottomRight.y);
    points.emplace_back(topLeft.x, bottomRight.y - a * (bottomRight.y - topLeft.y));
  }
  return points;
}

// Whether the camera sees a point of the board, in its image with a margin
// of a share of its width.
bool cameraSees(const VirtualRig& rig, const cv::Vec3d& pointInCam, double margin) {
  return pointInCam[2] > 0 &&
         insideWithMargin(rig.camera, rig.camera.project(pointInCam), margin * rig.camera.width);
}

bool poseFits(const VirtualRig& rig, const PrintedBoard& board, CalibrationPoseKind kind,
              cv::Rect calRegion) {
  // Both devices face the board's front at no more than 65 degrees.
  const cv::Vec3d centre = board.toCamera(board.chessCentre());
  const cv::Vec3d normal = board.frontNormal();
  const double minCosine = std::cos(65 * kDegree);
  if (normal.dot(-centre) < minCosine * cv::norm(centre)) return false;
  const cv::Vec3d toProjector = rig.projectorCentre() - centre;
  if (normal.dot(toProjector) < minCosine * cv::norm(toProjector)) return false;

  // The printed chessboard with half a square round it: seen and lit.
  const cv::Point2d half(board.square / 2, board.square / 2);
  const cv::Point2d chessEnd =
      board.chessOrigin + cv::Point2d(board.squares.width, board.squares.height) * board.square;
  for (const cv::Point2d& onBoard : outline(board.chessOrigin - half, chessEnd + half, 8)) {
    const cv::Vec3d point = board.toCamera(onBoard);
    if (!cameraSees(rig, point, 0.02)) return false;
    const cv::Vec3d inProjector = rig.toProjector(point);
    if (inProjector[2] <= 0 || !insideWithMargin(rig.projector, rig.projector.project(inProjector),
                                                 0.01 * rig.projector.width)) {
      return false;
    }
  }
  if (kind == CalibrationPoseKind::scan) return true;

  // The projected chessboard: on the board (beside: its blank part), seen;
  // calRegion holds its white margin already.
  const cv::Vec3d projectorCentre = rig.projectorCentre();
  const double minX = kind == CalibrationPoseKind::overProjected ? 5 : blankPartStart(board);
  const cv::Point2d first(calRegion.x - 0.5, calRegion.y - 0.5);
  for (const cv::Point2d& pixel :
       outline(first, first + cv::Point2d(calRegion.width, calRegion.height), 8)) {
    const cv::Vec3d direction = rig.rotation.t() * rig.projector.rayThrough(pixel);
    const double den = normal.dot(direction);
    if (den >= 0) return false;
    const double t = normal.dot(board.origin - projectorCentre) / den;
    const cv::Vec3d point = projectorCentre + t * direction;
    const cv::Vec3d onBoard = board.rotation.t() * (point - board.origin);
    if (onBoard[0] < minX || onBoard[0] > board.width - 5 || onBoard[1] < 5 ||
        onBoard[1] > board.height - 5 || !cameraSees(rig, point, 0.005)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string poseFolderName(int pose) {
  char name[32];
  std::snprintf(name, sizeof name, "pose_%02d", pose);
  return name;
}

std::string calibrationPoses(const VirtualRig& rig, const PrintedBoard& layout,
                             CalibrationPoseKind kind, cv::Rect calRegion,
                             const CalibrationSetOptions& options,
                             std::vector<PrintedBoard>* poses) {
  const int count = options.poses;
  const std::uint64_t seed = options.seed;
  const double maxTilt = std::clamp(options.maxTiltDeg, 0.0, 35.0) * kDegree;
  cv::RNG random(photoNoiseSeed(seed, 0x9e37 + static_cast<int>(kind)));
  std::vector<PrintedBoard> found;
  // The image corners in turn for the near poses (every other pose is near).
  const cv::Point2d corners[] = {{-1, -1}, {1, 1}, {1, -1}, {-1, 1}};
  constexpr double kGoldenAngle = 2.39996322972865332;
  constexpr int kCandidates = 60;
  const double blankStart = blankPartStart(layout);
  for (int k = 0; k < count; ++k) {
    // Depths spread from near to far, taken alternately from both ends.
    const double share =
        count > 1 ? static_cast<double>(k % 2 == 0 ? k / 2 : count - 1 - k / 2) / (count - 1) : 0.5;
    const bool near = share < 0.4;
    // The camera sees the projector's whole image only from about 620 to
    // 720 mm (their fields of view are alike, and the oblique projector's
    // image is a keystone on a board that faces the camera).
    const double nearest = kind == CalibrationPoseKind::scan              ? 600
                           : kind == CalibrationPoseKind::besideProjected ? 650
                                                                          : 620;
    const double farthest = kind == CalibrationPoseKind::scan              ? 950
                            : kind == CalibrationPoseKind::besideProjected ? 950
                                                                           : 720;
    const double middle = (nearest + farthest) / 2;
    const double plannedDepth = nearest + (farthest - nearest) * share;
    const double plannedTilt = std::min(maxTilt, (k % 6 == 5 ? 12 : 30) * kDegree);
    const double tiltDirection = k * kGoldenAngle;
    // Many random placements that fit; a near pose keeps the one whose
    // chessboard reaches farthest towards its image corner, the others the first.
    PrintedBoard best;
    double bestScore = -1e300;
    int fits = 0;
    for (int attempt = 0; attempt < 2400 && fits < (near ? kCandidates : 1); ++attempt) {
      // Every 300 failures: less tilted, and farther (a scan) or nearer the
      // middle depth, where the camera sees the projector's whole image and
      // the board holds it.
      const int relaxed = attempt / 300;
      PoseDesign design;
      design.depth = (kind == CalibrationPoseKind::scan
                          ? plannedDepth + 40 * relaxed
                          : plannedDepth + (middle - plannedDepth) * std::min(1.0, relaxed / 4.0)) +
                     random.uniform(-30.0, 30.0);
      design.tilt =
          std::clamp(plannedTilt * std::pow(0.85, relaxed) + random.uniform(-5.0, 5.0) * kDegree,
                     0.0, maxTilt);
      design.tiltDirection = tiltDirection + random.uniform(-0.3, 0.3);
      design.roll = random.uniform(-10.0, 10.0) * kDegree;
      const double u = random.uniform(-1.0, 1.0), v = random.uniform(-1.0, 1.0);
      const PinholeLens& p = rig.projector;
      switch (kind) {
        case CalibrationPoseKind::scan:
          // The chessboard anywhere in the camera's image.
          design.anchorOnBoard = layout.chessCentre();
          design.pixel = {(0.5 + 0.35 * u) * rig.camera.width,
                          (0.5 + 0.35 * v) * rig.camera.height};
          break;
        case CalibrationPoseKind::besideProjected:
          // The gap between the printed and the blank part just left of the
          // projected chessboard.
          design.anchorOnBoard = {blankStart - layout.square / 2, layout.chessCentre().y};
          design.pixel = {calRegion.x - 0.5 - (0.5 + 0.5 * u) * 0.08 * p.width,
                          (0.5 + 0.15 * v) * p.height};
          design.fromProjector = true;
          break;
        case CalibrationPoseKind::overProjected:
          // The board's middle near the projector's.
          design.anchorOnBoard = {layout.width / 2, layout.height / 2};
          design.pixel = {(0.5 + 0.1 * u) * p.width, (0.5 + 0.1 * v) * p.height};
          design.fromProjector = true;
          break;
      }
      const PrintedBoard board = placeBoard(rig, layout, design);
      if (!poseFits(rig, board, kind, calRegion)) continue;
      ++fits;
      // How far the chessboard's outer corner nearest the image corner reaches.
      const cv::Point2d target = corners[(k / 2) % 4];
      double score = -1e300;
      for (int j : {-1, board.squares.height - 1}) {
        for (int i : {-1, board.squares.width - 1}) {
          const cv::Point2d seen = rig.camera.project(board.toCamera(board.cornerOnBoard(i, j)));
          score = std::max(score, std::min((seen.x / rig.camera.width - 0.5) * target.x,
                                           (seen.y / rig.camera.height - 0.5) * target.y));
        }
      }
      if (score > bestScore) bestScore = score, best = board;
    }
    if (fits == 0) {
      return "no pose of the board fits the views for pose " + std::to_string(k + 1);
    }
    found.push_back(best);
  }
  *poses = std::move(found);
  return "";
}

namespace {

void writePoses(cv::FileStorage& storage, const char* name,
                const std::vector<PrintedBoard>& poses) {
  storage << name << "[";
  for (const PrintedBoard& board : poses) {
    storage << "{"
            << "rotation" << cv::Mat(board.rotation) << "origin" << cv::Mat(board.origin) << "}";
  }
  storage << "]";
}

VirtualRig withBoard(const VirtualRig& rig, const PrintedBoard& board) {
  VirtualRig posed = rig;
  posed.scene.hasObjects = false;
  posed.scene.hasBoard = true;
  posed.scene.board = board;
  return posed;
}

}  // namespace

std::string planCalibrationSet(const VirtualRig& rig, const CalibrationSetOptions& options,
                               CalibrationSetPlan* plan) {
  const cv::Size projectorSize(rig.projector.width, rig.projector.height);
  CalibrationSetPlan made;
  if (options.calImage.empty()) {
    made.projected = projectedChessboard(projectorSize, options.pairs);
  } else {
    made.projected.image = options.calImage;
  }
  const cv::Rect calRegion = darkRegion(
      made.projected.image, std::max(4, std::min(projectorSize.width, projectorSize.height) / 48));
  if (calRegion.empty()) return "the projector image has no dark squares";

  // Scans and camera photos at the same poses; the projector photos with the
  // projected chessboard beside the printed one at poses of their own, or,
  // with pairs, everything at poses where it lands over the board.
  made.layout = calibrationBoard(options.pairs);
  std::string error;
  if (options.pairs) {
    error = calibrationPoses(rig, made.layout, CalibrationPoseKind::overProjected, calRegion,
                             options, &made.scanPoses);
    made.projectorPoses = made.scanPoses;
  } else {
    error = calibrationPoses(rig, made.layout, CalibrationPoseKind::scan, calRegion, options,
                             &made.scanPoses);
    if (error.empty()) {
      error = calibrationPoses(rig, made.layout, CalibrationPoseKind::besideProjected, calRegion,
                               options, &made.projectorPoses);
    }
  }
  if (error.empty()) *plan = std::move(made);
  return error;
}

std::string writeCalibrationSet(const std::string& folder, const VirtualRig& rig,
                                const CalibrationSetOptions& options,
                                const CalibrationSetPlan& plan, const PoseProgress& progress) {
  const cv::Size projectorSize(rig.projector.width, rig.projector.height);
  const ProjectedChessboard& projected = plan.projected;
  const PrintedBoard& layout = plan.layout;
  const std::vector<PrintedBoard>& scanPoses = plan.scanPoses;
  const std::vector<PrintedBoard>& projectorPoses = plan.projectorPoses;
  std::string error;
  for (const char* sub : {"scan/camCalib", "scan/projCalib", "reconstruction/input", "truth"}) {
    error = makeFolderTree(folder + "/" + sub);
    if (!error.empty()) return error;
  }
  error = writeTextFile(folder + "/" + kConfigFileName, rigConfigText(rig));
  if (error.empty()) error = writePngFile(folder + "/scan/cal.png", projected.image);
  if (error.empty()) error = writeCalibrationFiles(folder + "/truth", rig);
  if (error.empty()) error = writeRigFile(folder + "/" + kRigFile, rig);
  if (error.empty()) {
    cv::FileStorage boards(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    boards << "boardWidth" << layout.width << "boardHeight" << layout.height;
    boards << "innerCorners" << cv::Size(layout.squares.width - 1, layout.squares.height - 1);
    boards << "square" << layout.square << "chessOrigin" << layout.chessOrigin;
    boards << "pairs" << options.pairs;
    if (!projected.corners.empty()) {
      boards << "projectedInnerCorners" << projected.innerCorners;
      boards << "projectedCorners" << projected.corners;
    }
    writePoses(boards, "scanPoses", scanPoses);
    writePoses(boards, "projectorPoses", projectorPoses);
    error = writeTextFile(folder + "/" + kBoardsFile, boards.releaseAndGetString());
  }
  if (!error.empty()) return error;

  GrayCodes patterns(projectorSize.width, projectorSize.height);
  patterns.generateGrays();
  const int numOfPatterns = patterns.getNumOfImgs();
  const cv::Mat white(projectorSize, CV_8U, cv::Scalar(255));
  for (std::size_t k = 0; k < scanPoses.size(); ++k) {
    const int pose = static_cast<int>(k) + 1;
    const std::string poseFolder = folder + "/" + poseFolderName(pose);
    error = makeFolderTree(poseFolder);
    if (!error.empty()) return error;
    const std::uint64_t poseSeed = photoNoiseSeed(options.seed, 1000 + k);
    std::vector<cv::Mat> images;
    std::vector<std::uint64_t> seeds;
    std::vector<std::string> paths;
    for (int n = 0; n < numOfPatterns; ++n) {
      images.push_back(patterns.getImg(n));
      paths.push_back(poseFolder + "/" + std::to_string(n + 1) + ".png");
    }
    images.push_back(white);
    paths.push_back(folder + "/scan/camCalib/" + std::to_string(pose) + ".png");
    const bool samePose = options.pairs;
    if (samePose) {
      images.push_back(projected.image);
      paths.push_back(folder + "/scan/projCalib/" + std::to_string(pose) + ".png");
    }
    for (std::size_t n = 0; n < images.size(); ++n) {
      seeds.push_back(photoNoiseSeed(poseSeed, static_cast<std::uint64_t>(n)));
    }
    // All photos of a pose from one pass over the scene: tracing the rays
    // costs more than shading them.
    error = writePhotos(withBoard(rig, scanPoses[k]), images, seeds, paths, {},
                        static_cast<int>(images.size()));
    if (error.empty() && !samePose) {
      error = writePhotos(withBoard(rig, projectorPoses[k]), {projected.image},
                          {photoNoiseSeed(poseSeed, images.size())},
                          {folder + "/scan/projCalib/" + std::to_string(pose) + ".png"});
    }
    if (!error.empty()) return error;
    if (progress) progress(pose, static_cast<int>(scanPoses.size()), scanPoses[k]);
  }
  return "";
}

}  // namespace slscan

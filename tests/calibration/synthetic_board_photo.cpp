/*
 * Renders a camera image by tracing rays backwards: from a camera sample to the board plane, then
 * from that board point into the projector's image to see how much light falls there. The two
 * lookup functions at the end use the same plane intersection and lens model but skip the image,
 * so a test can compare detected positions with computed ones. A rig and a board pose come first
 * and are passed to each of these calls. The undistorted camera rays are the only state kept
 * between calls.
 */
#include "tests/calibration/synthetic_board_photo.h"

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace slscan {

namespace {

// Rodrigues reads the angle from the vector's length, so the axis must have length 1; (0, 1, 0)
// with -15 degrees becomes (0, -0.262, 0).
cv::Matx33d rotationAbout(cv::Vec3d axis, double degrees) {
  cv::Mat r;
  cv::Rodrigues(cv::Mat(axis * (degrees * CV_PI / 180.0)), r);
  return cv::Matx33d(r);
}

// The point a normalized ray meets the board plane at, in board coordinates.
bool rayOnBoard(const cv::Matx33d& rotation, const cv::Vec3d& translation, cv::Vec3d origin,
                cv::Vec3d direction, cv::Vec3d* onBoard) {
  const cv::Vec3d normal = rotation * cv::Vec3d(0, 0, 1);
  const double along = normal.dot(direction);
  // A ray parallel to the board has no single intersection, and the division below would blow up.
  // On either false return onBoard is left unwritten.
  if (std::abs(along) < 1e-12) return false;
  const double t = normal.dot(translation - origin) / along;
  // The plane is met behind the ray's start, so the device cannot see it.
  if (t <= 0) return false;
  *onBoard = rotation.t() * (origin + t * direction - translation);
  return true;
}

// The point is already in the lens's own frame, hence the zero rotation and translation.
cv::Point2d project(const SyntheticLens& lens, cv::Vec3d inLensFrame) {
  std::vector<cv::Point3d> in{cv::Point3d(inLensFrame)};
  std::vector<cv::Point2d> out;
  cv::projectPoints(in, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), lens.matrix, lens.distortion, out);
  return out[0];
}

}  // namespace

SyntheticPhotoRig syntheticPhotoRig() {
  SyntheticPhotoRig rig;
  rig.camera = {
      cv::Matx33d(1000, 0, 405, 0, 1000, 298, 0, 0, 1), {-0.08, 0.05, 2e-4, -1e-4, 0}, {800, 600}};
  rig.projector = {
      cv::Matx33d(1000, 0, 322, 0, 1005, 300, 0, 0, 1), {0.03, -0.02, -1e-4, 2e-4, 0}, {640, 480}};
  // Projector centre at (-180, -40, 20) mm in the camera frame, turned to look
  // at the board around (60, 0, 650).
  const cv::Vec3d centre(-180, -40, 20);
  const cv::Matx33d turn = rotationAbout({0, 1, 0}, -15) * rotationAbout({1, 0, 0}, 8);
  rig.projRotation = turn;
  // X_proj = R * (X_cam - centre), so T = -R * centre; this puts the projector's centre at the
  // origin of its own frame.
  rig.projTranslation = -(turn * centre);
  return rig;
}

// The x tilt is applied first, then the y tilt. Subtracting the rotated aim point keeps it on the
// camera's axis whatever the tilt: untilted at 650 mm, the default aim gives T = (-185, -70, 650).
void syntheticBoardPose(double distanceMm, double tiltXDeg, double tiltYDeg, cv::Matx33d* rotation,
                        cv::Vec3d* translation, cv::Point2d aimedAt) {
  *rotation = rotationAbout({0, 1, 0}, tiltYDeg) * rotationAbout({1, 0, 0}, tiltXDeg);
  *translation = cv::Vec3d(0, 0, distanceMm) - *rotation * cv::Vec3d(aimedAt.x, aimedAt.y, 0);
}

namespace {

// Normalized rays of the camera's 3 x 3 samples per pixel, made once per lens:
// the iterative undistortion is the slow part of a render.
const std::vector<cv::Point2d>& cameraRays(const SyntheticLens& lens) {
  static SyntheticLens cachedLens;
  static std::vector<cv::Point2d> rays;
  // One lens is remembered. A call with a different lens overwrites the rays, which also changes
  // what an earlier returned reference shows.
  if (!rays.empty() && cachedLens.matrix == lens.matrix &&
      cachedLens.distortion == lens.distortion && cachedLens.size == lens.size) {
    return rays;
  }
  std::vector<cv::Point2d> samples;
  for (int y = 0; y < lens.size.height; ++y) {
    for (int x = 0; x < lens.size.width; ++x) {
      for (double dy : {-1.0 / 3, 0.0, 1.0 / 3}) {
        for (double dx : {-1.0 / 3, 0.0, 1.0 / 3}) samples.emplace_back(x + dx, y + dy);
      }
    }
  }
  // With no new camera matrix given, the results are normalized coordinates on the plane z = 1,
  // which is why the renderer appends 1 as the third component.
  cv::undistortPoints(samples, rays, lens.matrix, lens.distortion, cv::noArray(), cv::noArray(),
                      cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, 1e-12));
  cachedLens = lens;
  return rays;
}

// The distortion model of cv::projectPoints (k3 included), for one point.
cv::Point2d distortedPixel(const SyntheticLens& lens, cv::Vec3d inLensFrame) {
  const double x = inLensFrame[0] / inLensFrame[2];
  const double y = inLensFrame[1] / inLensFrame[2];
  const cv::Vec<double, 5>& d = lens.distortion;
  const double r2 = x * x + y * y;
  // Coefficients are ordered k1 k2 p1 p2 k3, so the r^6 term takes index 4, after the two
  // tangential ones.
  const double radial = 1 + r2 * (d[0] + r2 * (d[1] + r2 * d[4]));
  const double xd = x * radial + 2 * d[2] * x * y + d[3] * (r2 + 2 * x * x);
  const double yd = y * radial + d[2] * (r2 + 2 * y * y) + 2 * d[3] * x * y;
  return {lens.matrix(0, 0) * xd + lens.matrix(0, 2), lens.matrix(1, 1) * yd + lens.matrix(1, 2)};
}

}  // namespace

cv::Mat renderBoardPhoto(const SyntheticPhotoRig& rig, const cv::Matx33d& boardRotation,
                         const cv::Vec3d& boardTranslation, const cv::Mat& projectorImage,
                         int noiseSeed) {
  const cv::Size size = rig.camera.size;
  const std::vector<cv::Point2d>& rays = cameraRays(rig.camera);
  const cv::Size ps = rig.projector.size;
  const double s = rig.squareMm;
  cv::Mat photo(size, CV_32F, cv::Scalar(0));
  for (std::size_t i = 0; i < rays.size(); ++i) {
    cv::Vec3d b;
    double value = 0.15;  // the room behind the board
    if (rayOnBoard(boardRotation, boardTranslation, {0, 0, 0}, {rays[i].x, rays[i].y, 1}, &b) &&
        b[0] >= -120 && b[0] <= 440 && b[1] >= -110 && b[1] <= 250) {
      // Printed squares: 10 x 7 of squareMm from (-square, -square); black
      // where (column + row) is even.
      const int col = static_cast<int>(std::floor(b[0] / s + 1));
      // Adding 1 makes the square left of or above corner 0 number 0. With 20 mm squares, (-5, 30)
      // falls in column 0, row 2: an even sum, so black.
      const int row = static_cast<int>(std::floor(b[1] / s + 1));
      const bool printed = col >= 0 && row >= 0 && col <= rig.printedCorners.width &&
                           row <= rig.printedCorners.height;
      const double albedo = printed && (col + row) % 2 == 0 ? 0.08 : 0.85;
      const cv::Point2d p =
          distortedPixel(rig.projector, rig.projRotation * (boardRotation * b + boardTranslation) +
                                            rig.projTranslation);
      double lit = 0;
      // Projector pixel c lights the positions that round to c.
      if (p.x >= -0.5 && p.y >= -0.5 && p.x < ps.width - 0.5 && p.y < ps.height - 0.5) {
        // The bounds above keep the rounded index inside the image: 639.5 in a 640 pixel row would
        // round to 640.
        lit = projectorImage.at<uchar>(cvRound(p.y), cvRound(p.x)) / 255.0;
      }
      // The 0.06 is light that reaches the board even where the projector is dark. Fully lit white
      // gives 0.85 * 0.96 = 0.816, gray level 208, so nothing saturates before noise.
      value = albedo * (0.06 + 0.9 * lit);
    }
    // Nine consecutive rays belong to one pixel, row by row, and each adds a ninth of its gray
    // level. In an 800 wide image ray 7209 is the first of pixel 801: row 1, column 1.
    photo.at<float>(static_cast<int>(i / 9 / size.width), static_cast<int>(i / 9 % size.width)) +=
        static_cast<float>(value * 255 / 9);
  }
  if (rig.noise > 0) {
    // The generator is seeded afresh per render, so equal seeds repeat the same noise.
    cv::RNG rng(noiseSeed + 1);
    cv::Mat noise(size, CV_32F);
    rng.fill(noise, cv::RNG::NORMAL, 0, rig.noise);
    photo += noise;
  }
  cv::Mat gray;
  photo.convertTo(gray, CV_8UC1);
  return gray;
}

// Runs the projector backwards: undistorts p to a ray, turns it into the camera frame, where the
// board pose is given, and intersects it with the board.
cv::Point3d projectorPixelOnBoard(const SyntheticPhotoRig& rig, const cv::Matx33d& boardRotation,
                                  const cv::Vec3d& boardTranslation, cv::Point2d p) {
  std::vector<cv::Point2d> in{p};
  std::vector<cv::Point2d> ray;
  cv::undistortPoints(
      in, ray, rig.projector.matrix, rig.projector.distortion, cv::noArray(), cv::noArray(),
      cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-14));
  // The projector's ray in camera coordinates: from its centre -R^T T along R^T d.
  const cv::Matx33d back = rig.projRotation.t();
  cv::Vec3d b;
  rayOnBoard(boardRotation, boardTranslation, -(back * rig.projTranslation),
             back * cv::Vec3d(ray[0].x, ray[0].y, 1), &b);
  return {b[0], b[1], b[2]};
}

cv::Point2d cameraPixelOf(const SyntheticPhotoRig& rig, const cv::Matx33d& boardRotation,
                          const cv::Vec3d& boardTranslation, cv::Point3d onBoard) {
  return project(rig.camera, boardRotation * cv::Vec3d(onBoard) + boardTranslation);
}

}  // namespace slscan

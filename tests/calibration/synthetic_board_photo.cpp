#include "tests/calibration/synthetic_board_photo.h"

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace {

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
  if (std::abs(along) < 1e-12) return false;
  const double t = normal.dot(translation - origin) / along;
  if (t <= 0) return false;
  *onBoard = rotation.t() * (origin + t * direction - translation);
  return true;
}

cv::Point2d project(const SyntheticLens& lens, cv::Vec3d inLensFrame) {
  std::vector<cv::Point3d> in{cv::Point3d(inLensFrame)};
  std::vector<cv::Point2d> out;
  cv::projectPoints(in, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), lens.matrix, lens.distortion, out);
  return out[0];
}

}  // namespace

SyntheticBoardRig syntheticBoardRig() {
  SyntheticBoardRig rig;
  rig.camera = {
      cv::Matx33d(1000, 0, 405, 0, 1000, 298, 0, 0, 1), {-0.08, 0.05, 2e-4, -1e-4, 0}, {800, 600}};
  rig.projector = {
      cv::Matx33d(1000, 0, 322, 0, 1005, 300, 0, 0, 1), {0.03, -0.02, -1e-4, 2e-4, 0}, {640, 480}};
  // Projector centre at (-180, -40, 20) mm in the camera frame, turned to look
  // at the board around (60, 0, 650).
  const cv::Vec3d centre(-180, -40, 20);
  const cv::Matx33d turn = rotationAbout({0, 1, 0}, -15) * rotationAbout({1, 0, 0}, 8);
  rig.projRotation = turn;
  rig.projTranslation = -(turn * centre);
  return rig;
}

void syntheticBoardPose(double distanceMm, double tiltXDeg, double tiltYDeg, cv::Matx33d* rotation,
                        cv::Vec3d* translation) {
  *rotation = rotationAbout({0, 1, 0}, tiltYDeg) * rotationAbout({1, 0, 0}, tiltXDeg);
  const cv::Vec3d boardCentre(185, 70, 0);
  *translation = cv::Vec3d(0, 0, distanceMm) - *rotation * boardCentre;
}

cv::Mat renderBoardPhoto(const SyntheticBoardRig& rig, const cv::Matx33d& boardRotation,
                         const cv::Vec3d& boardTranslation, const cv::Mat& projectorImage,
                         int noiseSeed) {
  const cv::Size size = rig.camera.size;
  std::vector<cv::Point2d> samples;
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      for (double dy : {-0.375, -0.125, 0.125, 0.375}) {
        for (double dx : {-0.375, -0.125, 0.125, 0.375}) samples.emplace_back(x + dx, y + dy);
      }
    }
  }
  std::vector<cv::Point2d> rays;
  cv::undistortPoints(samples, rays, rig.camera.matrix, rig.camera.distortion, cv::noArray(),
                      cv::noArray(),
                      cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, 1e-12));
  cv::Mat light;
  projectorImage.convertTo(light, CV_32F, 1 / 255.0);
  // Each ray's albedo and, where it meets the board, the point in projector coordinates.
  std::vector<double> albedo(rays.size(), 0.15 / 0.06);  // the room behind the board, unlit
  std::vector<cv::Point3d> inProj;
  std::vector<std::size_t> onBoardRays;
  for (std::size_t i = 0; i < rays.size(); ++i) {
    cv::Vec3d b;
    if (!rayOnBoard(boardRotation, boardTranslation, {0, 0, 0}, {rays[i].x, rays[i].y, 1}, &b) ||
        b[0] < -40 || b[0] > 440 || b[1] < -110 || b[1] > 250) {
      continue;
    }
    // Printed squares: 10 x 7 of squareMm from (-square, -square); black where
    // (column + row) is even.
    const double s = rig.squareMm;
    const int col = static_cast<int>(std::floor(b[0] / s + 1));
    const int row = static_cast<int>(std::floor(b[1] / s + 1));
    const bool printed =
        col >= 0 && row >= 0 && col <= rig.printedCorners.width && row <= rig.printedCorners.height;
    albedo[i] = printed && (col + row) % 2 == 0 ? 0.08 : 0.85;
    inProj.emplace_back(rig.projRotation * (boardRotation * b + boardTranslation) +
                        rig.projTranslation);
    onBoardRays.push_back(i);
  }
  std::vector<double> lit(rays.size(), 0.0);
  if (!inProj.empty()) {
    std::vector<cv::Point2d> projPixels;
    cv::projectPoints(inProj, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), rig.projector.matrix,
                      rig.projector.distortion, projPixels);
    const cv::Size ps = rig.projector.size;
    for (std::size_t k = 0; k < projPixels.size(); ++k) {
      const cv::Point2d p = projPixels[k];
      // Projector pixel c lights the positions that round to c.
      if (p.x >= -0.5 && p.y >= -0.5 && p.x < ps.width - 0.5 && p.y < ps.height - 0.5) {
        lit[onBoardRays[k]] = light.at<float>(cvRound(p.y), cvRound(p.x));
      }
    }
  }
  cv::Mat photo(size, CV_32F, cv::Scalar(0));
  for (std::size_t i = 0; i < rays.size(); ++i) {
    const double value = albedo[i] * (0.06 + 0.9 * lit[i]);
    photo.at<float>(static_cast<int>(i / 16 / size.width), static_cast<int>(i / 16 % size.width)) +=
        static_cast<float>(value * 255 / 16);
  }
  if (rig.noise > 0) {
    cv::RNG rng(noiseSeed + 1);
    cv::Mat noise(size, CV_32F);
    rng.fill(noise, cv::RNG::NORMAL, 0, rig.noise);
    photo += noise;
  }
  cv::Mat gray;
  photo.convertTo(gray, CV_8UC1);
  return gray;
}

cv::Point3d projectorPixelOnBoard(const SyntheticBoardRig& rig, const cv::Matx33d& boardRotation,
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

cv::Point2d cameraPixelOf(const SyntheticBoardRig& rig, const cv::Matx33d& boardRotation,
                          const cv::Vec3d& boardTranslation, cv::Point3d onBoard) {
  return project(rig.camera, boardRotation * cv::Vec3d(onBoard) + boardTranslation);
}

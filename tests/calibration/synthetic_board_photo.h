#pragma once

// A small synthetic rig for the calibration tests: a camera and a projector
// with lens distortion looking at a flat board with a printed chessboard and a
// blank part to its right. Frames and units as in calibration/board_plane.h;
// the projector's pose X_proj = R * X_cam + T. Renders are 3 x 3 rays per pixel,
// no noise unless asked for.

#include <opencv2/core.hpp>
#include <vector>

namespace slscan {

struct SyntheticLens {
  cv::Matx33d matrix;
  cv::Vec<double, 5> distortion;  // k1 k2 p1 p2 k3
  cv::Size size;
};

struct SyntheticPhotoRig {
  SyntheticLens camera;
  SyntheticLens projector;
  cv::Matx33d projRotation;  // X_proj = projRotation * X_cam + projTranslation
  cv::Vec3d projTranslation;
  cv::Size printedCorners{9, 6};
  double squareMm = 20;
  double noise = 0;  // gray levels, sigma
};

// Camera 800 x 600, projector 640 x 480 beside it to the left.
SyntheticPhotoRig syntheticPhotoRig();

// A board pose with the board point aimedAt (board coordinates, mm) at
// distanceMm along the camera's axis, turned by the given angles (degrees)
// about the board's x and y axes. The default aim puts the printed board in
// the projector's left half and the blank part in its right half. The
// board spans x from -120 to 440 mm and y from -110 to 250 mm around the
// printed board's 9 x 6 corners at 20 mm (x 0 to 160, y 0 to 100).
void syntheticBoardPose(double distanceMm, double tiltXDeg, double tiltYDeg, cv::Matx33d* rotation,
                        cv::Vec3d* translation, cv::Point2d aimedAt = {185, 70});

// The camera's photo of the board at the pose while the projector shows
// projectorImage (8-bit gray of the projector's size), gray.
cv::Mat renderBoardPhoto(const SyntheticPhotoRig& rig, const cv::Matx33d& boardRotation,
                         const cv::Vec3d& boardTranslation, const cv::Mat& projectorImage,
                         int noiseSeed = 0);

// Where the projector's ray through projector pixel p meets the board, in
// board coordinates; and that point's pixel in the camera.
cv::Point3d projectorPixelOnBoard(const SyntheticPhotoRig& rig, const cv::Matx33d& boardRotation,
                                  const cv::Vec3d& boardTranslation, cv::Point2d p);
cv::Point2d cameraPixelOf(const SyntheticPhotoRig& rig, const cv::Matx33d& boardRotation,
                          const cv::Vec3d& boardTranslation, cv::Point3d onBoard);

}  // namespace slscan

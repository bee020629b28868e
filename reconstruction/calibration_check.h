#pragma once

// What no real camera or projector can have, for the calibration files of
// calibration_files.h: task 2 refuses such a calibration before the photos
// instead of turning it into a cloud of garbage. Each check returns why, in
// words that follow the file's path and ": ", or nothing when the values can
// be those of a real device. The bounds are wide: every calibration a real
// rig gives passes, stored with 6 decimals or fewer. Focal lengths, principal
// points and image sizes in pixels.

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "triangulation/virtual_camera.h"

namespace slscan {

// A focal length lies between these multiples of the image width: from a
// fisheye's (about 0.3) to a long telephoto's (about 20), with room.
inline constexpr double kMinFocalPerWidth = 0.05;
inline constexpr double kMaxFocalPerWidth = 100;
// How far R^T R and det R may be off for a rotation written with 6 decimals.
inline constexpr double kRotationTolerance = 1e-3;
// The largest distortion coefficient a lens model of a real lens needs.
inline constexpr double kMaxDistortionCoefficient = 1000;

// k (3 x 3) must be fx s cx / 0 fy cy / 0 0 1: a matrix whose last two rows
// are not is no camera matrix (a transposed one ends in cx cy 1).
std::string cameraMatrixProblem(const cv::Mat& k);

// fx and fy positive and within kMinFocalPerWidth to kMaxFocalPerWidth times
// the image width; the principal point within one image size of the image
// (a projector's lies below or above its image, but not that far). With an
// imageSize of 0 x 0 (not known yet) only the signs are checked. One text
// per fault.
std::vector<std::string> intrinsicsProblems(const VirtualCamera& device, cv::Size imageSize);

// Each of k1 k2 p1 p2 k3 (5 x 1) within +-kMaxDistortionCoefficient.
std::string distortionProblem(const cv::Mat& coefficients);

// r (3 x 3) a rotation: R^T R = I and det R = +1, within kRotationTolerance.
std::string rotationProblem(const cv::Mat& r);

// t (3 x 1) not of length 0: camera and projector in one place leave no
// baseline to triangulate across.
std::string translationProblem(const cv::Mat& t);

}  // namespace slscan

#pragma once

// Judges a calibration of the rig against its truth: the intrinsics, the pose
// of the projector, and what the difference does to triangulated points.
//
// Camera frame = world frame, mm; X_proj = R * X_cam + T. Pixels (x, y) =
// (column, row), pixel centres at whole numbers, as the calibration files use
// them (OpenCV's convention).

#include <cstddef>
#include <string>

#include "simulation/virtual_rig.h"

namespace slscan {

// Reads the calibration files of a folder (cam_matrix.txt, cam_distortion.txt,
// proj_matrix.txt, proj_rotation_matrix.txt, proj_trans_vectror.txt, and
// proj_distortion.txt when present, else the camera's coefficients serve the
// projector) into the lenses and the pose of *estimate, at single precision as
// task 2 reads them; the rest stays.
// Returns an empty text, or which file is wrong and why.
std::string readCalibrationFiles(const std::string& folder, VirtualRig* estimate);

struct CalibrationComparison {
  // Estimate - truth, pixels; the focal lengths also as % of the truth.
  double cameraFx = 0, cameraFy = 0, cameraCx = 0, cameraCy = 0;
  double cameraFxPercent = 0, cameraFyPercent = 0;
  double projectorFx = 0, projectorFy = 0, projectorCx = 0, projectorCy = 0;
  double projectorFxPercent = 0, projectorFyPercent = 0;
  double rotationDeg = 0;         // angle of R_estimate * R_truth^T
  double translationMm = 0;       // |T_estimate - T_truth|
  double translationPercent = 0;  // of the baseline |T_truth|
  // The scene's points seen by both devices at the centres of a grid of
  // camera pixels, triangulated from their exact camera and projector pixels
  // with the estimate: distance to the true point, mm.
  std::size_t numOfPoints = 0;
  double triangulationMedianMm = 0;
  double triangulationP95Mm = 0;
};

// truth holds the scene the points are taken from (the default scene of a
// calibration set's rig.yml). gridStep: camera pixels between samples.
CalibrationComparison compareCalibration(const VirtualRig& truth, const VirtualRig& estimate,
                                         int gridStep);

// The point nearest to both rays origin + t * direction (the middle of their
// shortest connection), camera frame; the rays must not be parallel.
cv::Vec3d midpointOfRays(const cv::Vec3d& origin1, const cv::Vec3d& direction1,
                         const cv::Vec3d& origin2, const cv::Vec3d& direction2);

// One "name: value" per line.
std::string formatComparison(const CalibrationComparison& comparison);

}  // namespace slscan

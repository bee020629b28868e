#pragma once

// The virtual projector-camera rig: camera, projector, their relative pose, the
// scene and the imaging conditions.
//
// World frame = camera frame (camera at the origin looking along +z, x right,
// y down), lengths in mm. A point X in camera coordinates has projector
// coordinates R * X + T. Every calibration value is held at single precision
// (rounded once when the rig is made), as the calibration files carry it, so
// that the written files describe exactly the rig that took the photos.

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>

#include "simulation/pinhole_lens.h"
#include "simulation/scene.h"

namespace slscan {

// What the camera sees along one ray.
struct RayTrace {
  SurfaceHit hit;              // hit.surface is none when the ray meets nothing
  bool lit = false;            // the projector's light reaches the point
  cv::Point2d projectorPixel;  // the point's position in the projector image; lit only
  double incidence = 0;        // cosine of the projector light's angle to the normal; lit only
};

struct VirtualRig {
  std::string preset;  // "oblique", "horizontal", or empty for a rig built by hand
  PinholeLens camera;
  PinholeLens projector;                      // the camera's distortion, or its own
  cv::Matx33d rotation = cv::Matx33d::eye();  // R of X_proj = R * X_cam + T
  cv::Vec3d translation;                      // T, mm
  Scene scene;
  double ambient = 0.06;        // light without the projector, share of full scale
  double projectorGain = 0.85;  // projector white on a facing surface, share of full scale
  double noiseSigma = 1.0;      // Gaussian noise of the photos, gray levels
  double blurSigma = 0;         // defocus of the projector, projector pixels; 0 = sharp
  std::uint64_t seed = 1;       // noise of photo k (from 0) comes from seed and k

  // The projector's optical centre in camera coordinates: -R^T T.
  cv::Vec3d projectorCentre() const;
  // Projector coordinates of a point in camera coordinates.
  cv::Vec3d toProjector(const cv::Vec3d& pointInCam) const {
    // Written out: cv::Matx's generic product is several times slower here.
    const double* r = rotation.val;
    const cv::Vec3d& p = pointInCam;
    return {r[0] * p[0] + r[1] * p[1] + r[2] * p[2] + translation[0],
            r[3] * p[0] + r[4] * p[1] + r[5] * p[2] + translation[1],
            r[6] * p[0] + r[7] * p[1] + r[8] * p[2] + translation[2]};
  }
  // Follows the ray of a camera pixel position into the scene and on to the
  // projector: lit when the point faces the projector, falls on its image and
  // no surface stands between them.
  RayTrace trace(cv::Point2d cameraPixel) const { return traceRay(camera.rayThrough(cameraPixel)); }
  // The same for a ray from the camera centre, direction in camera coordinates.
  RayTrace traceRay(const cv::Vec3d& rayInCam) const;
};

// The presets by name: "oblique" puts the projector beside and above the
// camera, "horizontal" beside it on a purely horizontal baseline; both look at
// the scene. Sizes in pixels; focal lengths scale with the width so that every
// size sees the same scene. makeRig needs a known preset name.
bool isRigPreset(const std::string& name);
VirtualRig makeRig(const std::string& preset, cv::Size cameraSize = {1600, 1200},
                   cv::Size projectorSize = {1024, 768});

// The lenses of a rig: "shared" (the presets as made: the projector has the
// camera's k1, k2, p1, p2 and both have k3 = 0) or "own" (each device its own
// five coefficients, the projector's different from the camera's).
bool isLensChoice(const std::string& name);
// Gives the camera and the projector their own distortion, rounded to single
// precision; the intrinsics and the pose stay.
void giveOwnLenses(VirtualRig* rig);
// Whether the projector's distortion differs from the camera's.
bool hasOwnProjectorLens(const VirtualRig& rig);

// Rounds every calibration value (intrinsics, distortion, R, T) to single
// precision.
void roundCalibrationToFloat(VirtualRig* rig);

// The whole rig as a cv::FileStorage document (YAML) and back. readRig returns
// an empty text on success, otherwise what is wrong with the file.
void writeRig(cv::FileStorage& storage, const VirtualRig& rig);
std::string readRig(const std::string& path, VirtualRig* rig);

}  // namespace slscan

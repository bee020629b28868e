#pragma once

// Scans of one object from all sides: the object on a turntable that turns by
// a step between views, or placed by hand (tilted and shifted), each view a
// complete work folder of the rig. Nothing else is in the scene: no back
// plane, and the turntable itself lies outside what the camera sees, so the
// views need no crop.
//
// Frames, mm: the camera frame (scene.h) is the world frame and is the same
// for every view, the object moves. The model frame is the first view's
// camera frame. The object's own frame: z up along the turntable's axis,
// standing on z = 0 with the axis through x = y = 0.
//
// Folder layout (DIR):
//   view_01/ ... view_NN/   work folders as slscan-rig make writes them
//                           (work_folder.h), each with its own truth/
//   truth/rig.yml           the first view's rig: cameras, and the object in the
//                           model frame (scene "solid")
//   truth/poses.txt         each view's pose (pose_file.h): view_NN, then the
//                           matrix that maps that view's points into the model frame
//   truth/object.txt        "name: value" lines: the object, the set's options,
//                           the object's centre and the turntable's axis in the
//                           model frame

#include <cstdint>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/core/affine.hpp>
#include <string>
#include <vector>

#include "simulation/scene.h"
#include "simulation/virtual_rig.h"

namespace slscan {

inline const char* const kViewSetRigFile = "truth/rig.yml";
inline const char* const kViewSetPosesFile = "truth/poses.txt";
inline const char* const kViewSetObjectFile = "truth/object.txt";

// The objects: "blocks" (a box with a sphere on top and a cylinder out of one
// side, 180 x 85 x 128 mm, no symmetry), "tower" (a low box with a tall
// cylinder and a sphere, 110 x 130 x 160 mm), "box" (a plain box, 140 x 90 x 80
// mm: symmetric in shape, not in texture).
bool isViewObject(const std::string& name);
inline const char* const kViewObjectNames = "blocks, tower or box";
// In its own frame (the object's frame is the camera frame).
UnionSolid viewObject(const std::string& name);

struct ViewSetOptions {
  int views = 12;        // 1 ... 99
  double stepDeg = 30;   // the turntable's turn between views
  double wobbleDeg = 0;  // 0: on the turntable; > 0: placed by hand, see objectPlacements
  std::string object = "blocks";
  std::uint64_t seed = 1;  // the views' noise and the hand placement
};

// The turntable in camera coordinates: its axis through centre along up, the
// camera looking down on it at kElevationDeg, the object's centre about
// kDistance mm in front of the camera.
struct Turntable {
  cv::Vec3d centre;  // on the table's top, mm
  cv::Vec3d up;      // unit
  static constexpr double kElevationDeg = 30;
  static constexpr double kDistance = 560;
};
Turntable viewTurntable(const UnionSolid& object);

// X_cam = placement * X_object for each view. View k (from 0) is turned by k *
// stepDeg about the turntable's axis. With a wobble w each view is placed by
// hand: turned by up to w / 2 degrees off its step, tilted by up to w degrees
// about a horizontal axis through the object's centre, and shifted by up to w
// mm across the table, from the seed alone.
std::vector<cv::Affine3d> objectPlacements(const ViewSetOptions& options, const UnionSolid& object);

// The pose of view k (from 0): its camera frame into the model frame (the
// first view's): placements[0] * placements[k]^-1.
cv::Affine3d viewPose(const std::vector<cv::Affine3d>& placements, int k);

// "view_01" ... for view number view (from 1).
std::string viewFolderName(int view);

// Called after each view is written, view from 1.
using ViewProgress = std::function<void(int view, int total)>;

// Writes the views and the truth into folder (made when missing); rig gives
// the cameras, the light, the noise and the seed's base. The truth goes last,
// so a set with truth/poses.txt is whole. Returns an empty text on success,
// otherwise what could not be written and why.
std::string writeViewSet(const std::string& folder, const VirtualRig& rig,
                         const ViewSetOptions& options, const ViewProgress& progress = {});

}  // namespace slscan

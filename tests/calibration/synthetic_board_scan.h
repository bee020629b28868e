#pragma once

// Gray code scans of a flat printed chessboard, made without the virtual rig:
// pinhole camera and projector without lens distortion, so that the camera
// sees the board through one homography and the projector's image lands on it
// through another. Board frame: origin at corner 0, x along a row of corners,
// y down the rows, z = 0 on the board, mm; corner (c, r) at (c, r) * square.

#include <opencv2/core.hpp>
#include <string>

namespace slscan {

struct SyntheticBoardRig {
  cv::Matx33d camMatrix{900, 0, 400, 0, 900, 300, 0, 0, 1};
  cv::Matx33d projMatrix{1300, 0, 512, 0, 1300, 500, 0, 0, 1};
  cv::Vec3d projRotation{0.02, -0.25, 0.01};  // Rodrigues vector of R
  cv::Vec3d projTranslation{200, -40, 30};    // T, mm
  cv::Size camSize{800, 600};
  cv::Size projSize{1024, 768};
  cv::Size boardSize{7, 5};  // inner corners
  double squareMm = 30;
};

// A board pose: its corner 0 at boardTranslation and its axes turned by
// boardRotation, in camera coordinates.
struct SyntheticPose {
  cv::Vec3d boardRotation;
  cv::Vec3d boardTranslation;
};

// The i-th of a set of poses tilted both ways, 450 to 600 mm away.
SyntheticPose syntheticPose(const SyntheticBoardRig& rig, int i);

// Writes the photos 1.png ... N.png of one scan of the pose into folder (made
// when missing), N for the rig's projector size; gray noise of sigma 1.
void writeSyntheticScan(const std::string& folder, const SyntheticBoardRig& rig,
                        const SyntheticPose& pose, unsigned seed);

// zebConfig.xml of the default settings with the rig's projector size.
void writeSyntheticConfig(const std::string& path, const SyntheticBoardRig& rig);

// Poses in the shared set.
inline constexpr int kCachedPoses = 5;

// A folder holding pose_0 ... pose_4 (syntheticPose(rig, i), noise seed
// 100 + i) and their zebConfig.xml for the default rig, rendered once per
// build (render_cache.h); read only.
std::string sharedSyntheticPoses();

}  // namespace slscan

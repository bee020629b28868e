#pragma once

// The alignment of two views: a first guess where nothing is known of their
// poses (FPFH features matched by RANSAC), then point-to-plane ICP with a
// robust (Tukey) kernel whose width shrinks from the coarse voxel to the
// views' noise, so that what is left of rims, grazing points and points
// across box edges does not pull the pose. The source's align points are
// matched to the target's fine points (real points with their normals, not
// voxel centroids, which lie off curved surfaces and edges).

#include <Eigen/Core>

#include "model/model_scales.h"
#include "model/view_preparation.h"

namespace slscan {

struct PairAlignment {
  int source = 0;  // view indexes
  int target = 0;
  Eigen::Matrix4d sourceToTarget = Eigen::Matrix4d::Identity();  // source frame -> target frame
  // Share of the source's align points within an align voxel of a target
  // point and within the tolerance of its surface.
  double overlap = 0;
  // Point-to-plane residual of those points, root mean square (views' unit).
  double rms = 0;
  double tolerance = 0;  // the surface tolerance used (views' unit)
  // Share of either view's points that lie in front of what the other saw
  // (the larger of the two); 0 where the camera centres are not known.
  double conflict = 0;
  Eigen::Matrix<double, 6, 6> information = Eigen::Matrix<double, 6, 6>::Zero();
};

// A pair counts as overlapping when this share of its points lies on the
// other's surface: neighbours 30 degrees apart on a turntable share some 70 %,
// views of different objects or far sides a few percent by chance.
inline constexpr double kMinOverlap = 0.25;
// A right alignment puts hardly a point in front of what the other view saw
// (noise and what is left of rims); a wrong one a good share.
inline constexpr double kMaxConflict = 0.05;

// Whether a pair's alignment is good enough to be an edge of the view graph.
bool isOverlapping(const PairAlignment& pair);

// How far (views' unit) a point of one view may lie off the other's surface
// and still be on it: three standard deviations of both views' noise, and at
// least a fiftieth of the spacing (noiseless views).
double surfaceTolerance(const PreparedView& source, const PreparedView& target,
                        const ModelScales& scales);

// The first guess of where the source lies in the target's frame, from the
// coarse clouds' features alone, refined by ICP on the coarse clouds.
Eigen::Matrix4d guessAlignment(const PreparedView& source, const PreparedView& target,
                               const ModelScales& scales);

// Whether a first guess is worth refining: on the coarse clouds, enough of
// the source lies on the target and not in front of what the target saw.
bool worthRefining(const PreparedView& source, const PreparedView& target,
                   const Eigen::Matrix4d& guess, const ModelScales& scales);

// ICP from init (source -> target) down to the noise, then measured.
PairAlignment refineAlignment(const PreparedView& source, const PreparedView& target,
                              const Eigen::Matrix4d& init, const ModelScales& scales);

// RANSAC finds the right first guess of two neighbouring views most of the
// time, not always: a pair whose guess leads to no overlap is guessed again,
// up to this many times in all.
inline constexpr int kGuessAttempts = 3;

// The alignment of two views whose poses are unknown: guessed and refined,
// again while it does not overlap. The views' indexes are left at 0.
PairAlignment alignPair(const PreparedView& source, const PreparedView& target,
                        const ModelScales& scales);

// The overlap, residual, information and (when asked) conflict of
// pair.sourceToTarget.
void measureAlignment(const PreparedView& source, const PreparedView& target,
                      const ModelScales& scales, PairAlignment& pair, bool withConflict = true);

}  // namespace slscan

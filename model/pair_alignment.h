#pragma once

// The alignment of two views: a first guess where nothing is known of their
// poses (FPFH features matched by RANSAC), then point-to-plane ICP with a
// robust (Tukey) kernel at the coarse and then the align voxel, so that what
// is left of rims and grazing points does not pull the pose.

#include <Eigen/Core>

#include "model/model_scales.h"
#include "model/view_preparation.h"

namespace slscan {

struct PairAlignment {
  int source = 0;  // view indexes
  int target = 0;
  Eigen::Matrix4d sourceToTarget = Eigen::Matrix4d::Identity();  // source frame -> target frame
  // Share of the source's align points within the inlier distance of a
  // target point and within the surface tolerance of its surface.
  double overlap = 0;
  // Point-to-plane residual of those points, root mean square (views' unit).
  double tolerance = 0;  // the surface tolerance used
  double rms = 0;
  Eigen::Matrix<double, 6, 6> information = Eigen::Matrix<double, 6, 6>::Zero();
};

// How close (views' unit) a point must lie to the other view's surface to
// count as overlap: an align voxel, about the distance of a point to the
// nearest point of the other, sparser cloud.
double inlierDistance(const ModelScales& scales);

// How far (views' unit) a point of one view may lie off the other's surface
// and still be on it: three standard deviations of both views' noise, and at
// least a fiftieth of the spacing (noiseless views).
double surfaceTolerance(const PreparedView& source, const PreparedView& target,
                        const ModelScales& scales);

// The first guess of where the source lies in the target's frame, from the
// coarse clouds' features alone, refined by ICP on the coarse clouds.
Eigen::Matrix4d guessAlignment(const PreparedView& source, const PreparedView& target,
                               const ModelScales& scales);

// ICP from init (source -> target) at the coarse, then the align voxel; with
// the overlap, residual and information matrix of the result.
PairAlignment refineAlignment(const PreparedView& source, const PreparedView& target,
                              const Eigen::Matrix4d& init, const ModelScales& scales);

// The overlap, residual and information of a given alignment, without ICP.
void measureAlignment(const PreparedView& source, const PreparedView& target,
                      const ModelScales& scales, PairAlignment& pair);

}  // namespace slscan

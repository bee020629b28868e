#pragma once

// Every length the model uses, derived from the views' point spacing so that
// the same views in mm or in metres give the same model (scaled): nothing
// here is an absolute length. All in the views' unit.

#include <open3d/geometry/PointCloud.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace slscan {

struct ModelScales {
  double spacing = 0;  // median distance of a view's point to its nearest neighbour
  // The spacing the views are worked at: their own, or for views denser than
  // kMaxPointsAcross that many points across. Alignment tolerances and
  // voxels follow it, so that denser views cost no more than the mesh needs.
  double sampled = 0;
  double fine = 0;    // voxel of each filtered view and of the fused points
  double align = 0;   // voxel of the clouds the fine alignment runs on
  double coarse = 0;  // voxel of the first guess between views (features)
  double extent = 0;  // median of the views' sizes (viewSize)
};

// The stride that visits about 4000 of a cloud's points, spread over it: the
// share the cloud measures (spacing, size, noise) are taken from.
inline std::size_t sampleStride(std::size_t points) {
  return std::max<std::size_t>(1, points / 4000);
}

// The median nearest-neighbour distance of a cloud, measured at up to 4000 of
// its points spread evenly over it; 0 for fewer than 2 points or points that
// all coincide.
double pointSpacing(const open3d::geometry::PointCloud& cloud);

// The diagonal of the box that holds a cloud's points from the 1st to the
// 99th percentile along each axis (of up to 4000 points spread over it), so
// that a few stray points far away do not count.
double viewSize(const open3d::geometry::PointCloud& cloud);

// Views denser than this many points across their size are fused at this
// resolution: finer points cost time without a finer mesh, whose cells the
// octree depth bounds (kMaxDetail).
inline constexpr double kMaxPointsAcross = 800;

// The scales of a model of views with these spacings and sizes (one each per
// view); voxel, when positive, is the fused points' spacing asked for.
ModelScales deriveModelScales(std::vector<double> spacings, std::vector<double> sizes,
                              double voxel);

}  // namespace slscan

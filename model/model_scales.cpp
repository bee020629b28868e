#include "model/model_scales.h"

#include <open3d/geometry/KDTreeFlann.h>

#include <algorithm>
#include <cmath>

namespace slscan {
namespace {

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

}  // namespace

double pointSpacing(const open3d::geometry::PointCloud& cloud) {
  const std::size_t n = cloud.points_.size();
  if (n < 2) return 0;
  const open3d::geometry::KDTreeFlann tree(cloud);
  const std::size_t step = sampleStride(n);
  std::vector<double> distances;
  std::vector<int> indices;
  std::vector<double> squared;
  for (std::size_t i = 0; i < n; i += step) {
    // The nearest neighbour other than the point itself (or its duplicates).
    if (tree.SearchKNN(cloud.points_[i], 8, indices, squared) < 2) continue;
    for (double d : squared) {
      if (d > 0) {
        distances.push_back(std::sqrt(d));
        break;
      }
    }
  }
  return median(distances);
}

double viewSize(const open3d::geometry::PointCloud& cloud) {
  const std::size_t n = cloud.points_.size();
  if (n == 0) return 0;
  const std::size_t step = sampleStride(n);
  Eigen::Vector3d low, high;
  for (int axis = 0; axis < 3; ++axis) {
    std::vector<double> values;
    for (std::size_t i = 0; i < n; i += step) values.push_back(cloud.points_[i][axis]);
    std::sort(values.begin(), values.end());
    low[axis] = values[values.size() / 100];
    high[axis] = values[values.size() - 1 - values.size() / 100];
  }
  return (high - low).norm();
}

ModelScales deriveModelScales(std::vector<double> spacings, std::vector<double> sizes,
                              double voxel) {
  ModelScales s;
  s.spacing = median(std::move(spacings));
  s.extent = median(std::move(sizes));
  s.sampled = std::max(s.spacing, s.extent / kMaxPointsAcross);
  s.fine = voxel > 0 ? voxel : s.sampled;
  // ICP on every third point or so: far more points than the pose needs
  // (noise averages over thousands), at a ninth of the cost.
  s.align = std::max(s.fine, 3 * s.sampled);
  // Features need some 50-100 voxels across a view to tell its shapes apart,
  // and at least a few points per voxel to be stable.
  s.coarse = std::max({s.extent / 60, 5 * s.sampled, s.align});
  return s;
}

}  // namespace slscan

#include "model/view_depth_map.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace slscan {
namespace {

constexpr double kMaxCells = 4e6;
// Directions more than about 84 degrees off the mean direction are not mapped.
constexpr double kMinForward = 0.1;

// The nearest of each cell and its two neighbours along a row (alongRows)
// or a column of a row-major grid.
std::vector<float> nearestOfNeighbours(const std::vector<float>& cells, int columns, int rows,
                                       bool alongRows) {
  const std::size_t step = alongRows ? 1 : static_cast<std::size_t>(columns);
  const int lines = alongRows ? rows : columns;
  const int length = alongRows ? columns : rows;
  std::vector<float> nearest = cells;
  for (int line = 0; line < lines; ++line) {
    const std::size_t start = alongRows ? static_cast<std::size_t>(line) * columns : line;
    for (int k = 0; k < length; ++k) {
      const std::size_t at = start + k * step;
      if (k > 0) nearest[at] = std::min(nearest[at], cells[at - step]);
      if (k + 1 < length) nearest[at] = std::min(nearest[at], cells[at + step]);
    }
  }
  return nearest;
}

}  // namespace

ViewDepthMap::ViewDepthMap(const open3d::geometry::PointCloud& cloud, const Eigen::Vector3d& camera,
                           double cellAngle)
    : camera_(camera) {
  if (cloud.points_.empty() || !(cellAngle > 0)) return;
  Eigen::Vector3d mean = Eigen::Vector3d::Zero();
  for (const Eigen::Vector3d& p : cloud.points_) mean += (p - camera).normalized();
  if (mean.norm() == 0) return;
  const Eigen::Vector3d forward = mean.normalized();
  // Any two axes across the mean direction.
  const Eigen::Vector3d helper =
      std::abs(forward.x()) < 0.9 ? Eigen::Vector3d::UnitX() : Eigen::Vector3d::UnitY();
  const Eigen::Vector3d u = forward.cross(helper).normalized();
  axes_.row(0) = u;
  axes_.row(1) = forward.cross(u);
  axes_.row(2) = forward;

  double maxU = -1e300, maxV = -1e300;
  minU_ = minV_ = 1e300;
  for (const Eigen::Vector3d& p : cloud.points_) {
    const Eigen::Vector3d d = axes_ * (p - camera);
    if (d.z() <= kMinForward * d.norm()) continue;
    minU_ = std::min(minU_, d.x() / d.z());
    maxU = std::max(maxU, d.x() / d.z());
    minV_ = std::min(minV_, d.y() / d.z());
    maxV = std::max(maxV, d.y() / d.z());
  }
  if (minU_ > maxU) return;
  cell_ = cellAngle;
  const double area = (maxU - minU_) * (maxV - minV_);
  if (area / (cell_ * cell_) > kMaxCells) cell_ = std::sqrt(area / kMaxCells);
  columns_ = static_cast<int>((maxU - minU_) / cell_) + 1;
  rows_ = static_cast<int>((maxV - minV_) / cell_) + 1;
  std::vector<float> nearest(static_cast<std::size_t>(columns_) * rows_,
                             std::numeric_limits<float>::infinity());
  for (const Eigen::Vector3d& p : cloud.points_) {
    int column = 0, row = 0;
    double range = 0;
    if (!cellOf(p, column, row, range)) continue;
    float& depth = nearest[static_cast<std::size_t>(row) * columns_ + column];
    depth = std::min(depth, static_cast<float>(range));
  }
  // A slanted surface changes depth within a cell, and a point near a
  // cell's side may belong to the next: each cell answers with the nearest
  // of the 3 x 3 around it, taken once here, not at each of the thousands of
  // points the alignment asks about per pose it tries.
  nearest_ = nearestOfNeighbours(nearestOfNeighbours(nearest, columns_, rows_, true), columns_,
                                 rows_, false);
}

bool ViewDepthMap::cellOf(const Eigen::Vector3d& point, int& column, int& row,
                          double& range) const {
  const Eigen::Vector3d d = axes_ * (point - camera_);
  range = d.norm();
  if (columns_ == 0 || d.z() <= kMinForward * range) return false;
  // Compared as doubles before the cast: a far-off direction could overflow an int, and truncation
  // would move -0.5 into cell 0.
  const double c = std::floor((d.x() / d.z() - minU_) / cell_);
  const double r = std::floor((d.y() / d.z() - minV_) / cell_);
  if (c < 0 || r < 0 || c >= columns_ || r >= rows_) return false;
  column = static_cast<int>(c);
  row = static_cast<int>(r);
  return true;
}

double ViewDepthMap::conflictShare(const std::vector<Eigen::Vector3d>& points,
                                   double margin) const {
  std::size_t met = 0, conflicts = 0;
  for (const Eigen::Vector3d& p : points) {
    int column = 0, row = 0;
    double range = 0;
    if (!cellOf(p, column, row, range)) continue;
    const float nearest = nearest_[static_cast<std::size_t>(row) * columns_ + column];
    if (!std::isfinite(nearest)) continue;
    ++met;
    if (range < nearest - margin) ++conflicts;
  }
  return met == 0 ? 0 : static_cast<double>(conflicts) / static_cast<double>(met);
}

}  // namespace slscan

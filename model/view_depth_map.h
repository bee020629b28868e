#pragma once

// What one view saw as depth along each direction from its camera centre:
// the nearest of its points in each cell of a grid of directions (tangents of
// the angles from the view's mean direction). A point of another view that,
// aligned into this view's frame, lies clearly in front of what this view saw
// would have hidden it: the alignment is wrong. Views of other objects, and
// chance fits of one flat face onto another, show up this way.

#include <open3d/geometry/PointCloud.h>

#include <vector>

namespace slscan {

class ViewDepthMap {
 public:
  ViewDepthMap() = default;
  // cellAngle in radians; the grid has at most about 4 million cells (coarser
  // cells beyond that).
  ViewDepthMap(const open3d::geometry::PointCloud& cloud, const Eigen::Vector3d& camera,
               double cellAngle);

  // Of the points (this view's frame) whose direction meets cells with depth,
  // the share that lies nearer to the camera than those cells' nearest depth
  // less margin (views' unit). 0 when none meets a cell.
  double conflictShare(const std::vector<Eigen::Vector3d>& points, double margin) const;

 private:
  // The cell of a point, or false outside the grid or behind the camera.
  bool cellOf(const Eigen::Vector3d& point, int& column, int& row, double& range) const;

  Eigen::Vector3d camera_ = Eigen::Vector3d::Zero();
  Eigen::Matrix3d axes_ = Eigen::Matrix3d::Identity();  // rows: u, v, mean direction
  double minU_ = 0, minV_ = 0, cell_ = 1;
  int columns_ = 0, rows_ = 0;
  // Row-major: the nearest depth seen in each cell and the 8 around it;
  // infinity where the view saw nothing.
  std::vector<float> nearest_;
};

}  // namespace slscan

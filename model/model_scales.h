#pragma once

// Every length the model uses, derived from the views' point spacing so that
// the same views in mm or in metres give the same model (scaled): nothing
// here is an absolute length. All in the views' unit.

#include <open3d/geometry/PointCloud.h>

#include <vector>

namespace slscan {

struct ModelScales {
  double spacing = 0;  // median distance of a view's point to its nearest neighbour
  double fine = 0;     // voxel of each filtered view and of the fused points
  double align = 0;    // voxel of the clouds the fine alignment runs on
  double coarse = 0;   // voxel of the first guess between views (features)
  double extent = 0;   // median diagonal of the views' bounding boxes
};

// The median nearest-neighbour distance of a cloud, measured at up to 4000 of
// its points spread evenly over it; 0 for fewer than 2 points or points that
// all coincide.
double pointSpacing(const open3d::geometry::PointCloud& cloud);

// The scales of a model of views with these spacings and bounding-box
// diagonals (one each per view); voxel, when positive, is the fused points'
// spacing asked for.
ModelScales deriveModelScales(std::vector<double> spacings, std::vector<double> diagonals,
                              double voxel);

}  // namespace slscan

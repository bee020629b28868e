#pragma once

// A view made ready for alignment and fusion. Single scans are worst where
// the surface turns away from the camera and at depth edges (rims), where
// points are noisier by several times and mixed across the edge; left in,
// they pull the alignment and blur the mesh. So each view loses:
// - points far from their neighbours (statistical outliers);
// - points whose surface is seen at a grazing angle (normal more than
//   kGrazingDeg from the ray to the camera);
// - rims: points at the border of the sampled surface, found as points whose
//   neighbours lie on one side of them.
// Frames: each cloud stays in its view's frame, normals point towards the
// camera centre (out of the object).

#include <open3d/geometry/KDTreeFlann.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/pipelines/registration/Feature.h>

#include <memory>

#include "model/model_scales.h"
#include "model/view_cloud.h"
#include "model/view_depth_map.h"

namespace slscan {

inline constexpr double kGrazingDeg = 72;

struct PreparedView {
  // Filtered, at the scales' fine voxel; on the heap, where fineTree finds
  // it: Open3D's tree keeps a view of the points, not a copy.
  std::shared_ptr<const open3d::geometry::PointCloud> fine;
  open3d::geometry::PointCloud align;   // fine, at the align voxel: what ICP runs on
  open3d::geometry::PointCloud coarse;  // at the coarse voxel, with features
  // FPFH of coarse, with the colour's chroma appended when asked for.
  std::shared_ptr<open3d::pipelines::registration::Feature> features;
  std::shared_ptr<const open3d::geometry::KDTreeFlann> fineTree;       // of *fine, built once
  ViewDepthMap depthMap;                                               // of fine
  // The camera centre is known (a scan, a cloud in its scanner's frame), not
  // only the normals (a mesh): the depth map can judge alignments.
  bool cameraKnown = true;
  // Robust standard deviation of the fine points across the surface (views'
  // unit): the distance of a point to the plane of its nearest neighbours.
  double noise = 0;
  std::size_t outliers = 0;  // points removed, at the fine voxel
  std::size_t grazing = 0;
  std::size_t rims = 0;
};

// FPFH describes the shape around a point only; on flat faces and on the
// sides of a box many places look alike, and RANSAC matched neighbouring rig
// views placed by hand in 3 to 7 of 10 tries. The texture's chroma (red and
// green shares of the colour, which the light's strength does not change)
// tells those places apart: with it, 10 of 10. FPFH's three histograms each
// sum to 100; the texture's colours differ in chroma by 0.05 to 0.2, which
// this weight makes 30 to 120, as much as the shape's histograms differ
// between unlike places.
inline constexpr double kChromaFeatureWeight = 600;

// Filters the view and makes its clouds at the three scales; withChroma
// appends the chroma to the features (every view must have colours then).
PreparedView prepareView(const ViewCloud& view, const ModelScales& scales, bool withChroma);

// The noise of a cloud with normals, measured at up to 4000 points.
double surfaceNoise(const open3d::geometry::PointCloud& cloud);

// Points with neighbours on one side only: the centroid of their 16 nearest
// neighbours lies more than a quarter of the farthest one's distance from
// the point along the surface. Needs normals.
std::vector<bool> borderPoints(const open3d::geometry::PointCloud& cloud);

}  // namespace slscan

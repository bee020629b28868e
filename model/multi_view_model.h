#pragma once

// The data of one model run and its steps, in order: read the views, derive
// the scales, prepare each view, align every pair, pose the views (the view
// graph), fuse their points and mesh them. Each step that can fail returns
// an empty text or the message for the user, which names the view and why.
// Steps run their views and pairs on all cores (OpenMP); Open3D's own
// parallel loops inside them then run on one.

#include <open3d/geometry/PointCloud.h>

#include <string>
#include <vector>

#include "model/model_options.h"
#include "model/model_scales.h"
#include "model/pair_alignment.h"
#include "model/surface_mesh.h"
#include "model/view_cloud.h"
#include "model/view_graph.h"
#include "model/view_preparation.h"

namespace slscan {

// A view needs this many points after filtering to be aligned at all.
inline constexpr std::size_t kMinViewPoints = 100;

// How each view fits the others at the final poses.
struct ViewFit {
  std::size_t pointsUsed = 0;  // fine points after filtering
  double rms = 0;              // point-to-plane residual to the overlapping views (views' unit)
  double overlap = 0;          // share of its points on another view's surface
};

struct MultiViewModel {
  ModelOptions options;
  std::vector<ViewCloud> views;  // emptied of points once prepared
  ModelScales scales;
  std::vector<PreparedView> prepared;
  std::vector<PairAlignment> pairs;  // every pair tried
  ViewGraph graph;
  std::vector<ViewFit> fits;
  open3d::geometry::PointCloud merged;  // model frame
  SurfaceMesh mesh;
  std::vector<std::string> warnings;  // with what to do
};

// Lets the steps' parallel loops use only the cores that other programs
// leave idle now (the cores this process may run on, less the last minute's
// load average, at least one). Open3D's Poisson solver run on more threads
// than there are idle cores waits most of its time for the threads that do
// not get a core: on a busy machine twenty times longer than on one thread.
// Applies to loops started afterwards by the calling thread.
void shareCoresWithOtherPrograms();

// Reads every view (crop applied) and derives the scales.
std::string readModelViews(MultiViewModel& model);
void prepareModelViews(MultiViewModel& model);
// Aligns every pair, builds and optimises the view graph; views that align
// with none of the others are left out with a warning. Fails when fewer
// than two views are left.
std::string alignModelViews(MultiViewModel& model);
// Fuses the kept views' points in the model frame at the fine voxel.
void fuseModelViews(MultiViewModel& model);
void meshModel(MultiViewModel& model);

}  // namespace slscan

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

struct ChanceFit {
  PairAlignment pair;
  double conflict = 0;  // share of the points it posed in front of what other views saw
};

struct MultiViewModel {
  ModelOptions options;
  std::vector<ViewCloud> views;  // emptied of points once prepared
  ModelScales scales;
  std::vector<double> viewSpacings, viewSizes;  // pointSpacing and viewSize of each view
  std::vector<PreparedView> prepared;
  std::vector<PairAlignment> pairs;  // every pair tried
  ViewGraph graph;
  // Pairs that alone linked views to the others and fitted far worse than
  // the views fit their neighbours, or put them in front of what the others
  // saw: chance fits, cut from the graph.
  std::vector<ChanceFit> chanceFits;
  double medianBestOverlap = 0;  // of the views' best pairs in the graph
  std::vector<ViewFit> fits;
  open3d::geometry::PointCloud merged;  // model frame
  SurfaceMesh mesh;
  std::vector<std::string> warnings;  // with what to do
};

// Lets the steps' parallel loops use every core this process may run on
// (its affinity mask: taskset), or OMP_NUM_THREADS when the user set it
// (SLSCAN_THREADS bounds the count as well). On
// a machine busy with other programs the scheduler shares the cores among
// all; the threads must then sleep while they wait (OMP_WAIT_POLICY=PASSIVE,
// which slscan-model sets), or the waiting ones spin on the cores the
// working ones need. A count fixed from the load at the start (the load
// average, a minute old) left long runs on one thread after a short burst of
// load, with most of the machine idle. Applies to loops started afterwards by
// the calling thread.
void useTheProcessCores();

// The OpenMP runtime reads its wait policy when it loads, before main: a
// program that runs the model calls this first in main. Unless the user chose
// a policy, it sets OMP_WAIT_POLICY=PASSIVE and starts the program again with
// the same arguments; it returns when the policy was set, or when starting
// again failed (the program then goes on with spinning threads).
void restartWithSleepingThreads(char** argv);

// Reads every view (crop applied) and derives the scales.
std::string readModelViews(MultiViewModel& model);
void prepareModelViews(MultiViewModel& model);
// Aligns every pair, builds and optimises the view graph; views that align
// with none of the others, or only by a chance fit, are left out with a
// warning, and views whose pose rests on one weak pair that nothing
// confirms are warned of. Fails when fewer than two views are left.
std::string alignModelViews(MultiViewModel& model);
// Whether the kept views' spacing and size (medians) differ from the scales'.
bool leftOutViewsMovedTheScales(const MultiViewModel& model);
// Views left out (another object's, say) still moved the scales' medians,
// and the poses follow the voxels: at 800 x 600 the rig's views move by
// 0.013 degrees and 0.05 mm when the spacing moves by a tenth. When they
// moved the scales, this reads, prepares and aligns every view again at
// them (the left-out views are left out again), which costs the first three
// steps once more.
std::string alignAgainAtKeptViewsScales(MultiViewModel& model);
// Fuses the kept views' points in the model frame at the fine voxel.
void fuseModelViews(MultiViewModel& model);
void meshModel(MultiViewModel& model);

}  // namespace slscan

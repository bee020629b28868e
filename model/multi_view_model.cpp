#include "model/multi_view_model.h"

#include <malloc.h>
#include <omp.h>
#include <open3d/geometry/BoundingVolume.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "platform/worker_threads.h"

namespace slscan {
namespace {

// Views whose best overlap with another view is below this are warned of:
// the alignment rests on little shared surface.
constexpr double kLowOverlap = 0.45;
// A chance fit this good means the object looks alike from different sides.
constexpr double kSymmetricOverlap = 0.5;
// A pair that alone links a view to the others (a bridge: no loop confirms
// it) and shares little (below kLowOverlap) is taken for a chance fit and cut
// when either of these shows:
// - A view's true neighbour shares with it about what the other views share
//   with theirs: the views' best pairs share 60-79 % on the rig's sets at 30
//   and 45 degree turns, 40-72 % at 60, while a view of another object fits
//   one face by chance with 10-30 % (measured: 24 % and 28 % against medians
//   of 74 % and 71 %). Less than half the median of the views' best pairs is
//   not taken for a neighbour's: a real view that shares that little with
//   its only neighbour is left out too (it cannot be told from a chance fit;
//   the synthetic views 95 degrees from their neighbour: 34 % against 72 %).
constexpr double kChanceFitShareOfMedian = 0.5;
// - At true poses few of a view's points lie in front of what another view
//   saw (measured: at most 2.3 % on the rig's full-size views, 0.5 % on the
//   small ones); the tower posed on the blocks by its chance fit puts 6.4 %
//   there. The pairs' own bound.
constexpr double kMaxConflictWithViews = kMaxConflict;

std::string percent(double share) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f %%", 100 * share);
  return text;
}

Eigen::Matrix4d relativePose(const ViewGraph& graph, int source, int target) {
  return graph.modelFromView[target].inverse() * graph.modelFromView[source];
}

// Pairs in a fixed order of their content, not of the arguments, so that
// the views given in another order are aligned alike: the view with fewer
// points (then the smaller first coordinate sum) is the source.
bool sourceFirst(const PreparedView& a, const PreparedView& b) {
  if (a.fine->points_.size() != b.fine->points_.size()) {
    return a.fine->points_.size() < b.fine->points_.size();
  }
  return a.fine->GetCenter().x() < b.fine->GetCenter().x();
}

// The median over the views of each view's best overlap in the graph.
double medianBestOverlap(const ViewGraph& graph) {
  std::vector<double> best(graph.kept.size(), 0);
  for (const PairAlignment& e : graph.edges) {
    for (int v : {e.source, e.target}) best[v] = std::max(best[v], e.overlap);
  }
  best.erase(std::remove(best.begin(), best.end(), 0.0), best.end());
  if (best.empty()) return 0;
  std::nth_element(best.begin(), best.begin() + best.size() / 2, best.end());
  return best[best.size() / 2];
}

// The largest share of the views' points (at their poses) that lies in
// front of what one of the other kept views saw: a view posed by a chance
// fit hides surface that the others saw.
double conflictWithOtherViews(const MultiViewModel& model, const std::vector<int>& views) {
  const ViewGraph& graph = model.graph;
  double worst = 0;
  for (int v : views) {
    if (!model.prepared[v].cameraKnown) continue;
    for (std::size_t w = 0; w < graph.kept.size(); ++w) {
      if (!graph.kept[w] || std::count(views.begin(), views.end(), static_cast<int>(w)) > 0 ||
          !model.prepared[w].cameraKnown) {
        continue;
      }
      const Eigen::Matrix4d toW = relativePose(graph, v, static_cast<int>(w));
      std::vector<Eigen::Vector3d> points;
      points.reserve(model.prepared[v].align.points_.size());
      for (const Eigen::Vector3d& p : model.prepared[v].align.points_) {
        points.push_back((toW * p.homogeneous()).head<3>());
      }
      const double tolerance = surfaceTolerance(model.prepared[v], model.prepared[w], model.scales);
      worst = std::max(worst, model.prepared[w].depthMap.conflictShare(
                                  points, 3 * model.scales.sampled + tolerance));
    }
  }
  return worst;
}

// The weakest bridge that is a chance fit, or -1: it shares too little to
// be a true neighbour's, or the views it poses hide what others saw.
int chanceFitBridge(const MultiViewModel& model, double& conflict) {
  const ViewGraph& graph = model.graph;
  const std::vector<bool> bridge = bridgeEdges(graph);
  int weakest = -1;
  for (std::size_t k = 0; k < graph.edges.size(); ++k) {
    const double overlap = graph.edges[k].overlap;
    if (!bridge[k] || overlap >= kLowOverlap ||
        (weakest >= 0 && overlap >= graph.edges[weakest].overlap)) {
      continue;
    }
    const double hiding = conflictWithOtherViews(model, viewsBeyond(graph, k));
    if (overlap < kChanceFitShareOfMedian * model.medianBestOverlap ||
        hiding > kMaxConflictWithViews) {
      weakest = static_cast<int>(k);
      conflict = hiding;
    }
  }
  return weakest;
}

std::string viewName(const MultiViewModel& model, int v) { return model.views[v].name; }

// A pair of a view that disagrees with the poses (dropped from the graph),
// as text, or empty.
std::string disagreement(const MultiViewModel& model, int view) {
  for (const PairAlignment& p : model.pairs) {
    if ((p.source != view && p.target != view) || !isOverlapping(p) ||
        !model.graph.kept[p.source] || !model.graph.kept[p.target]) {
      continue;
    }
    const Eigen::Matrix4d implied = relativePose(model.graph, p.source, p.target);
    const double degrees = rotationDegrees(implied * p.sourceToTarget.inverse());
    if (degrees > kMaxLoopDeg) {
      return "; its alignment with " + viewName(model, p.source == view ? p.target : p.source) +
             " (" + percent(p.overlap) + ") disagrees with the poses by " +
             std::to_string(static_cast<int>(std::lround(degrees))) + " degrees";
    }
  }
  return "";
}

// Views whose pose rests on a weak bridge are warned of, and returned.
std::vector<bool> warnOfUncertainPoses(MultiViewModel& model) {
  const ViewGraph& graph = model.graph;
  std::vector<bool> uncertain(graph.kept.size(), false);
  const std::vector<bool> bridge = bridgeEdges(graph);
  for (std::size_t k = 0; k < graph.edges.size(); ++k) {
    const PairAlignment& e = graph.edges[k];
    if (!bridge[k] || e.overlap >= kLowOverlap) continue;
    const std::vector<int> beyond = viewsBeyond(graph, k);
    const bool sourceBeyond = std::count(beyond.begin(), beyond.end(), e.source) > 0;
    const int view = sourceBeyond ? e.source : e.target;
    const int other = sourceBeyond ? e.target : e.source;
    std::string through;
    for (int v : beyond) {
      uncertain[v] = true;
      if (v != view) through += (through.empty() ? "" : ", ") + viewName(model, v);
    }
    model.warnings.push_back(
        "the pose of the view " + viewName(model, view) +
        (through.empty() ? "" : " (and of the views posed through it: " + through + ")") +
        " is uncertain: it rests on one alignment, with " + viewName(model, other) + " (" +
        percent(e.overlap) + " of the points on the other's surface), that no other view " +
        "confirms" + disagreement(model, view) +
        ". The model may be wrong: check it in model.png; if that view is off, take views "
        "closer together (30 degree turns share about 70 %) or make the model without it.");
  }
  return uncertain;
}

void leaveOutUnaligned(MultiViewModel& model) {
  const int n = static_cast<int>(model.views.size());
  for (int v = 0; v < n; ++v) {
    if (model.graph.kept[v]) continue;
    const auto chance =
        std::find_if(model.chanceFits.begin(), model.chanceFits.end(),
                     [&](const ChanceFit& c) { return c.pair.source == v || c.pair.target == v; });
    if (chance != model.chanceFits.end()) {
      const PairAlignment& p = chance->pair;
      const std::string why =
          chance->conflict > kMaxConflictWithViews
              ? "puts " + percent(chance->conflict) +
                    " of its points in front of what the other "
                    "views saw"
              : "is far weaker than the other views' fits with their neighbours (" +
                    percent(model.medianBestOverlap) + ")";
      model.warnings.push_back(
          "the view " + viewName(model, v) + " was left out: its only fit, with " +
          viewName(model, p.source == v ? p.target : p.source) + " (" + percent(p.overlap) +
          " of the points on the other's surface), " + why +
          " and no other view confirms it. Is it a view of another object? "
          "Scan the object so that each view shares at least half its "
          "surface with a neighbour.");
      continue;
    }
    double best = 0;
    std::string with;
    for (const PairAlignment& p : model.pairs) {
      if ((p.source == v || p.target == v) && p.overlap > best && p.conflict <= kMaxConflict) {
        best = p.overlap;
        with = model.views[p.source == v ? p.target : p.source].name;
      }
    }
    std::string why = model.prepared[v].fine->points_.size() < kMinViewPoints
                          ? "it has too few points left after filtering"
                          : "it fits none of the other views (best: " +
                                (with.empty() ? std::string("none") : with + ", " + percent(best)) +
                                " of its points on their surface)";
    model.warnings.push_back("the view " + model.views[v].name + " was left out: " + why +
                             ". Is it a view of another object? Scan the object so that each "
                             "view shares at least half its surface with a neighbour.");
  }
}

void measureFits(MultiViewModel& model, const std::vector<bool>& uncertain) {
  const int n = static_cast<int>(model.views.size());
  model.fits.assign(n, ViewFit());
  std::vector<double> squares(n, 0), counts(n, 0);
  for (int v = 0; v < n; ++v) model.fits[v].pointsUsed = model.prepared[v].fine->points_.size();
  for (PairAlignment& e : model.graph.edges) {
    e.sourceToTarget = relativePose(model.graph, e.source, e.target);
    measureAlignment(model.prepared[e.source], model.prepared[e.target], model.scales, e);
    const double inliers = e.overlap * model.prepared[e.source].align.points_.size();
    for (int v : {e.source, e.target}) {
      squares[v] += e.rms * e.rms * inliers;
      counts[v] += inliers;
      model.fits[v].overlap = std::max(model.fits[v].overlap, e.overlap);
    }
  }
  for (int v = 0; v < n; ++v) {
    if (counts[v] > 0) model.fits[v].rms = std::sqrt(squares[v] / counts[v]);
    if (model.graph.kept[v] && !uncertain[v] && model.fits[v].overlap < kLowOverlap) {
      model.warnings.push_back("the view " + model.views[v].name + " shares only " +
                               percent(model.fits[v].overlap) +
                               " of its points with its best neighbour: take the views closer "
                               "together (30 degree turns share about 70 %).");
    }
  }
}

}  // namespace

void useTheProcessCores() {
  if (std::getenv("OMP_NUM_THREADS") != nullptr) return;
  // omp_get_num_procs follows the affinity mask, unlike
  // std::thread::hardware_concurrency; SLSCAN_THREADS bounds it as it bounds
  // the scanner's own threads.
  const int cores = omp_get_num_procs();
  omp_set_num_threads(
      std::getenv("SLSCAN_THREADS") != nullptr ? std::min(cores, workerThreadCount()) : cores);
}

void restartWithSleepingThreads(char** argv) {
  if (std::getenv("OMP_WAIT_POLICY") != nullptr) return;
  setenv("OMP_WAIT_POLICY", "PASSIVE", 1);
  execv("/proc/self/exe", argv);  // returns only on failure
}

namespace {

// Reads the views; measures their spacings and sizes unless known (read
// again at other scales).
std::string readViews(MultiViewModel& model, bool measure) {
  const int n = static_cast<int>(model.options.views.size());
  model.views.assign(n, ViewCloud());
  std::vector<std::string> problems(n);
  std::vector<double>& spacings = model.viewSpacings;
  std::vector<double>& sizes = model.viewSizes;
  if (measure) {
    spacings.assign(n, 0);
    sizes.assign(n, 0);
  }
#pragma omp parallel for schedule(dynamic)
  for (int v = 0; v < n; ++v) {
    ViewCloud& view = model.views[v];
    problems[v] = readViewCloud(model.options.views[v], view);
    if (!problems[v].empty()) continue;
    if (model.options.crop) {
      view.cloud = *view.cloud.Crop(
          open3d::geometry::AxisAlignedBoundingBox(model.options.cropMin, model.options.cropMax));
    }
    if (view.cloud.points_.size() < kMinViewPoints) {
      problems[v] = (model.options.crop ? "keeps only " : "holds only ") +
                    std::to_string(view.cloud.points_.size()) +
                    (model.options.crop ? " points inside the crop box" : " points") +
                    "; a view needs at least " + std::to_string(kMinViewPoints);
      continue;
    }
    if (!measure) continue;
    // The spacing's tree of every point read costs more than reading them.
    spacings[v] = pointSpacing(view.cloud);
    sizes[v] = viewSize(view.cloud);
    if (!(spacings[v] > 0)) problems[v] = "has all its points in one place";
  }
  for (int v = 0; v < n; ++v) {
    if (!problems[v].empty()) return "the view " + model.options.views[v] + " " + problems[v] + ".";
  }
  return "";
}

}  // namespace

std::string readModelViews(MultiViewModel& model) {
  const std::string problem = readViews(model, true);
  if (!problem.empty()) return problem;
  model.scales = deriveModelScales(model.viewSpacings, model.viewSizes, model.options.voxel);
  return "";
}

void prepareModelViews(MultiViewModel& model) {
  const int n = static_cast<int>(model.views.size());
  model.prepared.assign(n, PreparedView());
  // Features of views with and without colours could not be compared.
  const bool withChroma = std::all_of(model.views.begin(), model.views.end(),
                                      [](const ViewCloud& view) { return view.cloud.HasColors(); });
  // The largest first: the others fill the threads around it. Each view a
  // task, whose own loops are tasks too (prepareView).
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return model.views[a].cloud.points_.size() > model.views[b].cloud.points_.size();
  });
#pragma omp parallel
#pragma omp single
  for (int v : order) {
#pragma omp task firstprivate(v)
    {
      model.prepared[v] = prepareView(model.views[v], model.scales, withChroma);
      // The raw points are the largest part of a run's memory.
      model.views[v].cloud = open3d::geometry::PointCloud();
    }
  }
  // What the threads freed stays with their heaps, where the fusion (on one
  // thread) cannot use it: back to the system, 400 MB less at the peak of 12
  // views of 1 M points.
  malloc_trim(0);
}

namespace {

// Every pair of views with enough points, aligned with no prior, in parallel.
void alignAllPairs(MultiViewModel& model) {
  const int n = static_cast<int>(model.views.size());
  std::vector<std::pair<int, int>> order;
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      if (model.prepared[i].fine->points_.size() < kMinViewPoints ||
          model.prepared[j].fine->points_.size() < kMinViewPoints) {
        continue;
      }
      order.push_back(sourceFirst(model.prepared[i], model.prepared[j]) ? std::pair{i, j}
                                                                        : std::pair{j, i});
    }
  }
  model.pairs.assign(order.size(), PairAlignment());
#pragma omp parallel for schedule(dynamic)
  for (std::size_t k = 0; k < order.size(); ++k) {
    const PreparedView& source = model.prepared[order[k].first];
    const PreparedView& target = model.prepared[order[k].second];
    model.pairs[k] = alignPair(source, target, model.scales);
    model.pairs[k].source = order[k].first;
    model.pairs[k].target = order[k].second;
  }
}

// The view graph of the pairs, posed again without each chance fit found, the
// weakest first; whether a chance fit was dropped.
bool poseWithoutChanceFits(MultiViewModel& model) {
  const int n = static_cast<int>(model.views.size());
  std::vector<Eigen::Vector3d> centres(n, Eigen::Vector3d::Zero());
  for (int v = 0; v < n; ++v) {
    if (!model.prepared[v].fine->points_.empty()) centres[v] = model.prepared[v].fine->GetCenter();
  }
  std::vector<PairAlignment> candidates = model.pairs;
  std::size_t edgesBefore = 0;
  model.chanceFits.clear();
  for (;;) {
    model.graph = buildViewGraph(n, candidates);
    edgesBefore = model.graph.edges.size();
    optimizeViewGraph(model.graph, model.scales, centres);
    model.medianBestOverlap = medianBestOverlap(model.graph);
    double conflict = 0;
    const int cut = chanceFitBridge(model, conflict);
    if (cut < 0) break;
    const PairAlignment chance = model.graph.edges[cut];
    model.chanceFits.push_back({chance, conflict});
    candidates.erase(
        std::find_if(candidates.begin(), candidates.end(), [&](const PairAlignment& p) {
          return p.source == chance.source && p.target == chance.target;
        }));
  }
  return model.graph.edges.size() < edgesBefore;
}

// A dropped chance fit as good as a real overlap: the shape repeats.
void warnIfTheShapeRepeats(MultiViewModel& model) {
  for (const PairAlignment& p : model.pairs) {
    const Eigen::Matrix4d implied = relativePose(model.graph, p.source, p.target);
    if (model.graph.kept[p.source] && model.graph.kept[p.target] &&
        p.overlap >= kSymmetricOverlap && p.conflict <= kMaxConflict &&
        rotationDegrees(implied * p.sourceToTarget.inverse()) > kMaxLoopDeg) {
      model.warnings.push_back(
          "the object looks alike from different sides (" + model.views[p.source].name +
          " also fits " + model.views[p.target].name + " turned by " +
          std::to_string(static_cast<int>(
              std::lround(rotationDegrees(implied * p.sourceToTarget.inverse())))) +
          " degrees): check the poses, and put a textured marker beside the object.");
      return;
    }
  }
}

std::string noOverlapProblem(const MultiViewModel& model) {
  double best = 0;
  std::string names;
  for (const PairAlignment& p : model.pairs) {
    if (p.overlap > best) {
      best = p.overlap;
      names = model.views[p.source].name + " and " + model.views[p.target].name;
    }
  }
  return "the views do not overlap: no two of them share enough surface to be aligned" +
         (names.empty() ? std::string() : " (most: " + names + ", " + percent(best) + ")") +
         ". Scan the object so that each view shares at least half its surface with a "
         "neighbour.";
}

}  // namespace

std::string alignModelViews(MultiViewModel& model) {
  alignAllPairs(model);
  if (poseWithoutChanceFits(model)) warnIfTheShapeRepeats(model);
  const int kept =
      static_cast<int>(std::count(model.graph.kept.begin(), model.graph.kept.end(), true));
  if (kept < 2) return noOverlapProblem(model);
  leaveOutUnaligned(model);
  measureFits(model, warnOfUncertainPoses(model));
  return "";
}

namespace {

ModelScales keptViewsScales(const MultiViewModel& model) {
  std::vector<double> spacings, sizes;
  for (std::size_t v = 0; v < model.viewSpacings.size(); ++v) {
    if (!model.graph.kept.empty() && !model.graph.kept[v]) continue;
    spacings.push_back(model.viewSpacings[v]);
    sizes.push_back(model.viewSizes[v]);
  }
  return deriveModelScales(spacings, sizes, model.options.voxel);
}

}  // namespace

bool leftOutViewsMovedTheScales(const MultiViewModel& model) {
  const ModelScales kept = keptViewsScales(model);
  return kept.spacing != model.scales.spacing || kept.extent != model.scales.extent;
}

std::string alignAgainAtKeptViewsScales(MultiViewModel& model) {
  if (!leftOutViewsMovedTheScales(model)) return "";
  const ModelScales kept = keptViewsScales(model);
  MultiViewModel again;
  again.options = model.options;
  again.viewSpacings = model.viewSpacings;
  again.viewSizes = model.viewSizes;
  const std::string readProblem = readViews(again, false);
  if (!readProblem.empty()) return readProblem;
  again.scales = kept;
  prepareModelViews(again);
  const std::string alignProblem = alignModelViews(again);
  if (!alignProblem.empty()) return alignProblem;
  model = std::move(again);
  return "";
}

void fuseModelViews(MultiViewModel& model) {
  open3d::geometry::PointCloud all;
  for (std::size_t v = 0; v < model.prepared.size(); ++v) {
    if (!model.graph.kept[v]) continue;
    open3d::geometry::PointCloud view = *model.prepared[v].fine;
    view.Transform(model.graph.modelFromView[v]);
    all += view;
  }
  model.merged = *all.VoxelDownSample(model.scales.fine);
  model.merged.NormalizeNormals();
  if (!model.options.colors) model.merged.colors_.clear();
}

void meshModel(MultiViewModel& model) {
  model.mesh = makeSurfaceMesh(model.merged, model.scales, model.options.detail);
}

}  // namespace slscan

#include "model/multi_view_model.h"

#include <omp.h>
#include <open3d/geometry/BoundingVolume.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace slscan {
namespace {

// Views whose best overlap with another view is below this are warned of:
// the alignment rests on little shared surface.
constexpr double kLowOverlap = 0.45;
// A chance fit this good means the object looks alike from different sides.
constexpr double kSymmetricOverlap = 0.5;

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

void leaveOutUnaligned(MultiViewModel& model) {
  const int n = static_cast<int>(model.views.size());
  for (int v = 0; v < n; ++v) {
    if (model.graph.kept[v]) continue;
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

void measureFits(MultiViewModel& model) {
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
    if (model.graph.kept[v] && model.fits[v].overlap < kLowOverlap) {
      model.warnings.push_back("the view " + model.views[v].name + " shares only " +
                               percent(model.fits[v].overlap) +
                               " of its points with its best neighbour: take the views closer "
                               "together (30 degree turns share about 70 %).");
    }
  }
}

}  // namespace

void shareCoresWithOtherPrograms() {
  // omp_get_num_procs follows the affinity mask (taskset), unlike
  // std::thread::hardware_concurrency.
  const int cores = omp_get_num_procs();
  double load = 0;
  const int idle = getloadavg(&load, 1) == 1 ? static_cast<int>(std::lround(cores - load)) : cores;
  omp_set_num_threads(std::clamp(idle, 1, cores));
}

std::string readModelViews(MultiViewModel& model) {
  const int n = static_cast<int>(model.options.views.size());
  model.views.assign(n, ViewCloud());
  std::vector<std::string> problems(n);
  std::vector<double> spacings(n), sizes(n);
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
    spacings[v] = pointSpacing(view.cloud);
    sizes[v] = viewSize(view.cloud);
    if (!(spacings[v] > 0)) problems[v] = "has all its points in one place";
  }
  for (int v = 0; v < n; ++v) {
    if (!problems[v].empty()) return "the view " + model.options.views[v] + " " + problems[v] + ".";
  }
  model.scales = deriveModelScales(spacings, sizes, model.options.voxel);
  return "";
}

void prepareModelViews(MultiViewModel& model) {
  const int n = static_cast<int>(model.views.size());
  model.prepared.assign(n, PreparedView());
  // Features of views with and without colours could not be compared.
  const bool withChroma = std::all_of(model.views.begin(), model.views.end(),
                                      [](const ViewCloud& view) { return view.cloud.HasColors(); });
#pragma omp parallel for schedule(dynamic)
  for (int v = 0; v < n; ++v) {
    model.prepared[v] = prepareView(model.views[v], model.scales, withChroma);
    // The raw points are the largest part of a run's memory.
    model.views[v].cloud = open3d::geometry::PointCloud();
  }
}

std::string alignModelViews(MultiViewModel& model) {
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
  model.graph = buildViewGraph(n, model.pairs);
  std::vector<Eigen::Vector3d> centres(n, Eigen::Vector3d::Zero());
  for (int v = 0; v < n; ++v) {
    if (!model.prepared[v].fine->points_.empty()) centres[v] = model.prepared[v].fine->GetCenter();
  }
  const std::size_t edgesBefore = model.graph.edges.size();
  optimizeViewGraph(model.graph, model.scales, centres);
  if (model.graph.edges.size() < edgesBefore) {
    // A dropped chance fit as good as a real overlap: the shape repeats.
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
        break;
      }
    }
  }
  const int kept =
      static_cast<int>(std::count(model.graph.kept.begin(), model.graph.kept.end(), true));
  if (kept < 2) {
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
  leaveOutUnaligned(model);
  measureFits(model);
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

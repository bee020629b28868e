#include "model/view_graph.h"

#include <open3d/pipelines/registration/GlobalOptimization.h>
#include <open3d/pipelines/registration/PoseGraph.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <queue>

namespace slscan {
namespace {

namespace reg = open3d::pipelines::registration;

constexpr double kPi = 3.14159265358979323846;

int findRoot(std::vector<int>& parent, int i) {
  while (parent[i] != i) i = parent[i] = parent[parent[i]];
  return i;
}

// The views connected to each view's component, largest component first
// marked kept; ties go to the component with the earliest view.
std::vector<bool> largestComponent(int views, const std::vector<PairAlignment>& edges) {
  std::vector<int> parent(views);
  std::iota(parent.begin(), parent.end(), 0);
  for (const PairAlignment& e : edges)
    parent[findRoot(parent, e.source)] = findRoot(parent, e.target);
  std::vector<int> size(views, 0);
  for (int v = 0; v < views; ++v) ++size[findRoot(parent, v)];
  int best = 0;
  for (int v = 0; v < views; ++v) {
    if (size[findRoot(parent, v)] > size[findRoot(parent, best)]) best = v;
  }
  std::vector<bool> kept(views);
  for (int v = 0; v < views; ++v) kept[v] = findRoot(parent, v) == findRoot(parent, best);
  return kept;
}

// How far the two poses disagree with the edge: rotation (degrees) and the
// displacement of the source's centre.
void edgeMisfit(const PairAlignment& e, const std::vector<Eigen::Matrix4d>& poses,
                const Eigen::Vector3d& sourceCentre, double& rotationDeg, double& translation) {
  const Eigen::Matrix4d implied = poses[e.target].inverse() * poses[e.source];
  const Eigen::Matrix4d misfit = implied * e.sourceToTarget.inverse();
  rotationDeg = rotationDegrees(misfit);
  const Eigen::Vector3d c = (e.sourceToTarget * sourceCentre.homogeneous()).head<3>();
  translation = ((misfit * c.homogeneous()).head<3>() - c).norm();
}

void loopMisfit(const ViewGraph& graph, const std::vector<Eigen::Vector3d>& centres,
                double& rotationDeg, double& translation) {
  rotationDeg = translation = 0;
  for (std::size_t k = 0; k < graph.edges.size(); ++k) {
    if (graph.treeEdge[k]) continue;
    double r = 0, t = 0;
    edgeMisfit(graph.edges[k], graph.modelFromView, centres[graph.edges[k].source], r, t);
    rotationDeg = std::max(rotationDeg, r);
    translation = std::max(translation, t);
  }
}

// Drops the edges outside the tree that disagree with the poses by more than
// these.
void dropDisagreeingEdges(ViewGraph& graph, const std::vector<Eigen::Vector3d>& centres,
                          double maxRotationDeg, double maxTranslation) {
  std::vector<PairAlignment> edges;
  std::vector<bool> tree;
  for (std::size_t k = 0; k < graph.edges.size(); ++k) {
    double rotationDeg = 0, translation = 0;
    edgeMisfit(graph.edges[k], graph.modelFromView, centres[graph.edges[k].source], rotationDeg,
               translation);
    if (graph.treeEdge[k] || (rotationDeg <= maxRotationDeg && translation <= maxTranslation)) {
      edges.push_back(graph.edges[k]);
      tree.push_back(graph.treeEdge[k]);
    }
  }
  graph.edges = std::move(edges);
  graph.treeEdge = std::move(tree);
}

// Per view, a root that the views linked by the edges (or by the tree's
// edges only) share, less one edge.
std::vector<int> componentsWithout(const ViewGraph& graph, std::size_t skipped,
                                   bool treeOnly = false) {
  std::vector<int> parent(graph.kept.size());
  std::iota(parent.begin(), parent.end(), 0);
  for (std::size_t k = 0; k < graph.edges.size(); ++k) {
    if (k == skipped || (treeOnly && !graph.treeEdge[k])) continue;
    parent[findRoot(parent, graph.edges[k].source)] = findRoot(parent, graph.edges[k].target);
  }
  for (std::size_t v = 0; v < parent.size(); ++v) parent[v] = findRoot(parent, static_cast<int>(v));
  return parent;
}

// Drops the edge outside the tree that disagrees most with the poses, in
// shares of these bounds, when it is beyond them; whether one was dropped.
bool dropWorstEdge(ViewGraph& graph, const std::vector<Eigen::Vector3d>& centres,
                   double maxRotationDeg, double maxTranslation) {
  double worst = 1;
  std::size_t worstEdge = graph.edges.size();
  for (std::size_t k = 0; k < graph.edges.size(); ++k) {
    if (graph.treeEdge[k]) continue;
    double rotationDeg = 0, translation = 0;
    edgeMisfit(graph.edges[k], graph.modelFromView, centres[graph.edges[k].source], rotationDeg,
               translation);
    const double share = std::max(rotationDeg / maxRotationDeg, translation / maxTranslation);
    if (share > worst) {
      worst = share;
      worstEdge = k;
    }
  }
  if (worstEdge == graph.edges.size()) return false;
  graph.edges.erase(graph.edges.begin() + static_cast<std::ptrdiff_t>(worstEdge));
  graph.treeEdge.erase(graph.treeEdge.begin() + static_cast<std::ptrdiff_t>(worstEdge));
  return true;
}

// The kept views' poses along the tree's edges from the reference.
void poseAlongTree(ViewGraph& graph) {
  const int views = static_cast<int>(graph.kept.size());
  std::vector<std::vector<std::size_t>> adjacent(views);
  for (std::size_t k = 0; k < graph.edges.size(); ++k) {
    if (!graph.treeEdge[k]) continue;
    adjacent[graph.edges[k].source].push_back(k);
    adjacent[graph.edges[k].target].push_back(k);
  }
  std::vector<bool> placed(views, false);
  std::queue<int> next;
  if (graph.reference >= 0) {
    placed[graph.reference] = true;
    next.push(graph.reference);
  }
  while (!next.empty()) {
    const int v = next.front();
    next.pop();
    for (std::size_t k : adjacent[v]) {
      const PairAlignment& e = graph.edges[k];
      const int other = e.source == v ? e.target : e.source;
      if (placed[other]) continue;
      // modelFromSource = modelFromTarget * sourceToTarget.
      const Eigen::Matrix4d otherToV =
          e.source == other ? e.sourceToTarget : Eigen::Matrix4d(e.sourceToTarget.inverse());
      graph.modelFromView[other] = graph.modelFromView[v] * otherToV;
      placed[other] = true;
      next.push(other);
    }
  }
}

// The edges across the cut a tree edge makes, and per edge the motion of the
// tree edge's source side that makes the edge hold (the identity for the tree
// edge itself).
struct CutEdges {
  std::vector<std::size_t> edges;
  std::vector<Eigen::Matrix4d> motions;
};

CutEdges edgesAcross(const ViewGraph& graph, std::size_t treeEdge) {
  const std::vector<Eigen::Matrix4d>& pose = graph.modelFromView;
  const std::vector<int> root = componentsWithout(graph, treeEdge, true);
  const int side = root[graph.edges[treeEdge].source];
  CutEdges cut;
  for (std::size_t c = 0; c < graph.edges.size(); ++c) {
    const PairAlignment& e = graph.edges[c];
    if (root[e.source] == root[e.target]) continue;
    cut.edges.push_back(c);
    cut.motions.push_back(
        root[e.source] == side
            ? Eigen::Matrix4d(pose[e.target] * e.sourceToTarget * pose[e.source].inverse())
            : Eigen::Matrix4d(pose[e.source] * e.sourceToTarget.inverse() *
                              pose[e.target].inverse()));
  }
  return cut;
}

// A tree edge is the pair of most overlap across the cut it makes, but a
// chance fit (a face matched to another face) may overlap more than each
// right pair does. Across each tree edge's cut every edge says where the one
// side lies against the other; edges that agree (within these bounds) form a
// group, and the group of most overlap in all wins: the tree edge is swapped
// for the best edge of that group when it is another. Whether one was swapped.
bool swapContradictedTreeEdge(ViewGraph& graph, const std::vector<Eigen::Vector3d>& centres,
                              double maxRotationDeg, double maxTranslation) {
  const std::vector<Eigen::Matrix4d>& pose = graph.modelFromView;
  for (std::size_t k = 0; k < graph.edges.size(); ++k) {
    if (!graph.treeEdge[k] || !graph.kept[graph.edges[k].source]) continue;
    const CutEdges cut = edgesAcross(graph, k);
    const std::vector<std::size_t>& across = cut.edges;
    const std::vector<Eigen::Matrix4d>& motion = cut.motions;
    const Eigen::Vector3d centre =
        (pose[graph.edges[k].source] * centres[graph.edges[k].source].homogeneous()).head<3>();
    auto agree = [&](std::size_t a, std::size_t b) {
      const Eigen::Matrix4d d = motion[a] * motion[b].inverse();
      return rotationDegrees(d) <= maxRotationDeg &&
             ((d * centre.homogeneous()).head<3>() - centre).norm() <= maxTranslation;
    };
    // Per edge, the overlap of the edges that agree with it.
    std::vector<double> groupOverlap(across.size(), 0);
    for (std::size_t a = 0; a < across.size(); ++a) {
      for (std::size_t b = 0; b < across.size(); ++b) {
        if (agree(a, b)) groupOverlap[a] += graph.edges[across[b]].overlap;
      }
    }
    const std::size_t tree = std::find(across.begin(), across.end(), k) - across.begin();
    std::size_t group = tree;
    for (std::size_t a = 0; a < across.size(); ++a) {
      if (groupOverlap[a] > groupOverlap[group] && !agree(a, tree)) group = a;
    }
    if (group == tree) continue;
    // That group's edge of most overlap.
    std::size_t winner = group;
    for (std::size_t b = 0; b < across.size(); ++b) {
      if (agree(group, b) && graph.edges[across[b]].overlap > graph.edges[across[winner]].overlap)
        winner = b;
    }
    graph.treeEdge[k] = false;
    graph.treeEdge[across[winner]] = true;
    poseAlongTree(graph);
    return true;
  }
  return false;
}

// Open3D's pose graph optimisation of the kept views over the edges, the
// poses starting where they are.
void optimizePoses(ViewGraph& graph, const ModelScales& scales) {
  const int views = static_cast<int>(graph.kept.size());
  // Nodes for the kept views only: a node without edges leaves the system
  // singular.
  std::vector<int> node(views, -1);
  std::vector<int> viewOfNode;
  reg::PoseGraph poseGraph;
  for (int v = 0; v < views; ++v) {
    if (!graph.kept[v]) continue;
    node[v] = static_cast<int>(viewOfNode.size());
    viewOfNode.push_back(v);
    poseGraph.nodes_.emplace_back(graph.modelFromView[v]);
  }
  for (std::size_t k = 0; k < graph.edges.size(); ++k) {
    const PairAlignment& e = graph.edges[k];
    if (!graph.kept[e.source]) continue;
    poseGraph.edges_.emplace_back(node[e.source], node[e.target], e.sourceToTarget, e.information,
                                  !graph.treeEdge[k]);
  }
  if (!poseGraph.edges_.empty()) {
    const reg::GlobalOptimizationOption option(scales.align, 0.25, 1.0, node[graph.reference]);
    // Open3D's default thresholds are relative to the poses' size (mm here,
    // hundreds of them) and absolute in the information's units: they stop
    // the first, heavily damped step. These let it run to convergence.
    const reg::GlobalOptimizationConvergenceCriteria criteria(200, 1e-12, 1e-12, 1e-12, 1e-12, 30);
    reg::GlobalOptimization(poseGraph, reg::GlobalOptimizationLevenbergMarquardt(), criteria,
                            option);
  }
  for (std::size_t n = 0; n < viewOfNode.size(); ++n) {
    graph.modelFromView[viewOfNode[n]] = poseGraph.nodes_[n].pose_;
  }
  // The reference keeps its frame exactly.
  const Eigen::Matrix4d toReference = graph.modelFromView[graph.reference].inverse();
  for (int v = 0; v < views; ++v) {
    if (graph.kept[v]) graph.modelFromView[v] = toReference * graph.modelFromView[v];
  }
  // M^-1 * M leaves rounding (1e-17, printed in poses.txt as -1.6e-55 and the
  // like) where the identity has its zeros.
  graph.modelFromView[graph.reference].setIdentity();
}

}  // namespace

std::vector<bool> bridgeEdges(const ViewGraph& graph) {
  std::vector<bool> bridge(graph.edges.size(), false);
  for (std::size_t k = 0; k < graph.edges.size(); ++k) {
    // Only a tree edge can be a bridge: the others close a loop.
    if (!graph.treeEdge[k]) continue;
    const std::vector<int> root = componentsWithout(graph, k);
    bridge[k] = root[graph.edges[k].source] != root[graph.edges[k].target];
  }
  return bridge;
}

std::vector<int> viewsBeyond(const ViewGraph& graph, std::size_t edge) {
  const std::vector<int> root = componentsWithout(graph, edge);
  std::vector<int> near, far;
  if (graph.reference < 0) return far;
  for (std::size_t v = 0; v < graph.kept.size(); ++v) {
    if (graph.kept[v])
      (root[v] == root[graph.reference] ? near : far).push_back(static_cast<int>(v));
  }
  return near.size() < far.size() ? near : far;
}

double rotationDegrees(const Eigen::Matrix4d& transform) {
  const double c = (transform.topLeftCorner<3, 3>().trace() - 1) / 2;
  return std::acos(std::clamp(c, -1.0, 1.0)) * 180 / kPi;
}

ViewGraph buildViewGraph(int views, const std::vector<PairAlignment>& pairs) {
  ViewGraph graph;
  for (const PairAlignment& p : pairs) {
    if (isOverlapping(p)) graph.edges.push_back(p);
  }
  graph.kept = largestComponent(views, graph.edges);
  graph.modelFromView.assign(views, Eigen::Matrix4d::Identity());
  graph.treeEdge.assign(graph.edges.size(), false);
  for (int v = 0; v < views; ++v) {
    if (graph.kept[v]) {
      graph.reference = v;
      break;
    }
  }

  // Kruskal on overlap, largest first.
  std::vector<std::size_t> order(graph.edges.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return graph.edges[a].overlap > graph.edges[b].overlap;
  });
  std::vector<int> parent(views);
  std::iota(parent.begin(), parent.end(), 0);
  for (std::size_t k : order) {
    const PairAlignment& e = graph.edges[k];
    const int a = findRoot(parent, e.source), b = findRoot(parent, e.target);
    if (a == b) continue;
    parent[a] = b;
    graph.treeEdge[k] = true;
  }

  poseAlongTree(graph);
  return graph;
}

void optimizeViewGraph(ViewGraph& graph, const ModelScales& scales,
                       const std::vector<Eigen::Vector3d>& centres) {
  // Each swap moves a tree edge to a group of more overlap: bounded, but a
  // bound costs nothing.
  for (std::size_t swaps = 0; swaps < graph.edges.size(); ++swaps) {
    if (!swapContradictedTreeEdge(graph, centres, kMaxLoopDeg, 10 * scales.align)) break;
  }
  dropDisagreeingEdges(graph, centres, kMaxLoopDeg, 10 * scales.align);
  loopMisfit(graph, centres, graph.loopRotationDegBefore, graph.loopTranslationBefore);
  optimizePoses(graph, scales);
  // A pair of little overlap may converge a few tenths of a degree off, which
  // the optimisation spreads over the edges around it: the worst edge goes,
  // one at a time, until the rest agree.
  while (dropWorstEdge(graph, centres, kMaxEdgeMisfitDeg, scales.align / 4)) {
    optimizePoses(graph, scales);
  }
  loopMisfit(graph, centres, graph.loopRotationDegAfter, graph.loopTranslationAfter);
}

}  // namespace slscan

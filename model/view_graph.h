#pragma once

// The views' poses from their pairwise alignments. Views are nodes, every
// pair that overlaps an edge; the edges of most overlap that connect the
// views (a maximum spanning tree, less a tree edge that the edges across it
// contradict: a chance fit) give the first poses, and a pose graph over
// all edges (Open3D's Levenberg-Marquardt global optimisation, which prunes
// edges that disagree with the rest) makes them consistent, closing the loop
// of a full turn. The model frame is the frame of the first view kept.

#include <Eigen/Core>
#include <string>
#include <vector>

#include "model/pair_alignment.h"

namespace slscan {

// An edge outside the spanning tree that disagrees with the tree's poses by
// more than this is a chance fit (a face matched to another face), not drift:
// it is dropped before the optimisation. Drift of a full turn of good views is
// a few hundredths of a degree.
inline constexpr double kMaxLoopDeg = 1.0;
// After the optimisation, an edge outside the tree that still disagrees with
// the poses by more than this (degrees), or by a quarter of the align voxel
// at the view's centre, is a pair that converged off: dropped, and the poses
// optimised again without it. The rig's good pairs disagree by up to 0.06
// degrees and 0.06 mm at 0.9 mm voxels, pairs of 25-35 % overlap that
// converged off by 0.4-0.5 degrees and 0.4 mm.
inline constexpr double kMaxEdgeMisfitDeg = 0.2;

struct ViewGraph {
  std::vector<bool> kept;                      // per view: in the model
  std::vector<Eigen::Matrix4d> modelFromView;  // per view; identity for views left out
  std::vector<PairAlignment> edges;            // the overlapping pairs, final poses measured
  std::vector<bool> treeEdge;                  // per edge: in the spanning tree
  int reference = -1;                          // the view whose frame is the model frame
  // Disagreement of the edges outside the tree with the tree's poses, before
  // the optimisation (the drift a loop accumulates), and after: worst rotation
  // (degrees) and translation (views' unit, at the view's points' centre).
  double loopRotationDegBefore = 0;
  double loopTranslationBefore = 0;
  double loopRotationDegAfter = 0;
  double loopTranslationAfter = 0;
};

// The graph of the overlapping pairs (all pairs given may be passed; those
// not overlapping are dropped). Views of other components than the largest
// are left out.
ViewGraph buildViewGraph(int views, const std::vector<PairAlignment>& pairs);

// Optimises the poses over every edge that agrees with the tree; centres
// (view frame, one per view) are where translation errors are measured.
void optimizeViewGraph(ViewGraph& graph, const ModelScales& scales,
                       const std::vector<Eigen::Vector3d>& centres);

// Per edge of the graph: whether it is a bridge, the only link between the
// views on its two sides, so that nothing confirms the pose it gives.
std::vector<bool> bridgeEdges(const ViewGraph& graph);

// The kept views on the smaller side of a bridge (on a tie the side without
// the reference): the views whose poses rest on that edge.
std::vector<int> viewsBeyond(const ViewGraph& graph, std::size_t edge);

// Rotation angle (degrees) of a rigid transform.
double rotationDegrees(const Eigen::Matrix4d& transform);

}  // namespace slscan

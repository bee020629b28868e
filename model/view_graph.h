#pragma once

// The views' poses from their pairwise alignments. Views are nodes, every
// pair that overlaps an edge; the edges of most overlap that connect the
// views (a maximum spanning tree) give the first poses, and a pose graph over
// all edges (Open3D's Levenberg-Marquardt global optimisation, which prunes
// edges that disagree with the rest) makes them consistent, closing the loop
// of a full turn. The model frame is the frame of the first view kept.

#include <Eigen/Core>
#include <string>
#include <vector>

#include "model/pair_alignment.h"

namespace slscan {

// A pair counts as overlapping when this share of its points lies on the
// other's surface: neighbours 30 degrees apart on a turntable share some 70 %,
// views of different objects or far sides a few percent by chance.
inline constexpr double kMinOverlap = 0.25;

struct ViewGraph {
  std::vector<bool> kept;                   // per view: in the model
  std::vector<Eigen::Matrix4d> modelFromView;  // per view; identity for views left out
  std::vector<PairAlignment> edges;         // the overlapping pairs, final poses measured
  std::vector<bool> treeEdge;               // per edge: in the spanning tree
  int reference = -1;                       // the view whose frame is the model frame
  // Disagreement of the edges outside the tree with the tree's poses, before
  // the optimisation (the drift a loop accumulates), and after: worst rotation
  // (degrees) and translation (views' unit, at the view's points' centre).
  double loopRotationDegBefore = 0;
  double loopTranslationBefore = 0;
  double loopRotationDegAfter = 0;
  double loopTranslationAfter = 0;
};

// Whether a pair's alignment is good enough to be an edge.
bool isOverlapping(const PairAlignment& pair, const ModelScales& scales);

// The graph of the overlapping pairs (all pairs given may be passed; those
// not overlapping are dropped). Views of other components than the largest
// are left out.
ViewGraph buildViewGraph(int views, const std::vector<PairAlignment>& pairs,
                         const ModelScales& scales);

// Optimises the poses over every edge; centres (view frame, one per view)
// are where translation errors are measured.
void optimizeViewGraph(ViewGraph& graph, const ModelScales& scales,
                       const std::vector<Eigen::Vector3d>& centres);

// Rotation angle (degrees) of a rigid transform.
double rotationDegrees(const Eigen::Matrix4d& transform);

}  // namespace slscan

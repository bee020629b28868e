/*
 * Builds the report as one string, top to bottom, from a finished model that it does not change.
 * formatModelReport writes the totals, then calls viewLines for each view given, kept or not, and
 * meshLines for the closed and the open mesh; format and count turn the numbers into text. The
 * model's per-view arrays are read by the same index, so they must line up.
 */
#include "model/model_report.h"

#include <cstdio>
#include <string>

namespace slscan {
namespace {

// pattern may hold at most four conversions, all for doubles; arguments it does not use are
// ignored. The result is cut at 255 characters, so text of unknown length, such as a name, must be
// appended directly.
std::string format(const char* pattern, double a, double b = 0, double c = 0, double d = 0) {
  char text[256];
  std::snprintf(text, sizeof text, pattern, a, b, c, d);
  return text;
}

std::string count(std::size_t n) { return std::to_string(n); }

std::string viewLines(const MultiViewModel& model, std::size_t v) {
  const ViewCloud& view = model.views[v];
  std::string text = "view " + count(v + 1) + ": " + view.name + "\n";
  text += "  points read: " + count(view.pointsRead) + "\n";
  // Returns before the fit and the pose are read, so a left-out view shows no figures beyond its
  // points read.
  if (!model.graph.kept[v]) return text + "  left out: it fits none of the other views\n";
  const ViewFit& fit = model.fits[v];
  const Eigen::Matrix4d& pose = model.graph.modelFromView[v];
  text += "  points used: " + count(fit.pointsUsed) + "\n";
  text += format("  rotation_deg: %.4f\n", rotationDegrees(pose));
  text += format("  translation: %.6g %.6g %.6g\n", pose(0, 3), pose(1, 3), pose(2, 3));
  text += format("  residual_rms: %.4g\n", fit.rms);
  // overlap is a fraction: 0.25 prints as 25.0.
  text += format("  overlap_percent: %.1f\n", 100 * fit.overlap);
  return text;
}

std::string meshLines(const char* name, const open3d::geometry::TriangleMesh& mesh,
                      const MeshEdges& edges) {
  std::string text = std::string(name) + ":\n";
  text += "  vertices: " + count(mesh.vertices_.size()) + "\n";
  text += "  triangles: " + count(mesh.triangles_.size()) + "\n";
  text += std::string("  watertight: ") + (edges.watertight() ? "yes" : "no") + "\n";
  text += "  boundary_edges: " + count(edges.boundary) + "\n";
  text += "  non_manifold_edges: " + count(edges.nonManifold) + "\n";
  return text;
}

}  // namespace

std::string formatModelReport(const MultiViewModel& model) {
  std::size_t kept = 0;
  // Each true adds 1: with four views and one left out, views_given is 4 and views_in_model 3, yet
  // four view blocks follow.
  for (bool k : model.graph.kept) kept += k;
  std::string text = "slscan-model report\n";
  text +=
      "Lengths are in the views' unit; poses map each view into the model frame, the frame "
      "of the first view kept.\n";
  text += "views_given: " + count(model.views.size()) + "\n";
  text += "views_in_model: " + count(kept) + "\n";
  text += format("point_spacing: %.4g\n", model.scales.spacing);
  text += format("fused_voxel: %.4g\n", model.scales.fine);
  for (std::size_t v = 0; v < model.views.size(); ++v) text += viewLines(model, v);
  text += "pairs_aligned: " + count(model.graph.edges.size()) + "\n";
  text += format("loop_closure_before_deg: %.4f\nloop_closure_before_translation: %.4g\n",
                 model.graph.loopRotationDegBefore, model.graph.loopTranslationBefore);
  text += format("loop_closure_after_deg: %.4f\nloop_closure_after_translation: %.4g\n",
                 model.graph.loopRotationDegAfter, model.graph.loopTranslationAfter);
  text += "fused_points: " + count(model.merged.points_.size()) + "\n";
  text += "poisson_depth: " + count(static_cast<std::size_t>(model.mesh.depth)) + "\n";
  text += meshLines("model.ply", model.mesh.closed, model.mesh.closedEdges);
  text += meshLines("model_open.ply", model.mesh.open, model.mesh.openEdges);
  text += "warnings: " + count(model.warnings.size()) + "\n";
  for (const std::string& warning : model.warnings) text += "  - " + warning + "\n";
  return text;
}

}  // namespace slscan

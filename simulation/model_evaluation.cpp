/*
 * Scores a multi-view model against the known truth of a simulated view set and prints the scores
 * as text. readViewSetTruth loads the rig and the true poses. evaluateModel matches the model's
 * poses to views by name, ties the model's frame to the truth through the first match, and then
 * measures the pose errors, how far the open mesh lies from the solid and how much of the visible
 * surface it covers. The measuring steps fill separate fields of one ModelEvaluation, which
 * formatModelEvaluation turns into lines.
 */
#include "simulation/model_evaluation.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <limits>
#include <opencv2/core/affine.hpp>

#include "simulation/evaluation.h"
#include "simulation/union_solid.h"
#include "simulation/view_set.h"

namespace fs = std::filesystem;

namespace slscan {
namespace {

// Fixed seeds: the same model is always measured at the same points.
constexpr std::uint64_t kTruthSeed = 7, kMeshSeed = 11;

cv::Affine3d affine(const cv::Matx44d& m) { return cv::Affine3d(m); }

// The angle of a * b^T from |a - b| = sqrt(8) sin(angle / 2) (Frobenius
// norm): unlike acos of the trace it stays good near 0 for rotations read
// back from text, orthonormal to 1e-9 only.
double rotationAngleDeg(const cv::Matx33d& a, const cv::Matx33d& b) {
  // A quarter turn about one axis has |a - b| = 2, so halfSine is 0.7071 and the angle 2 * 45 = 90
  // degrees. The minimum keeps rounding from pushing the value above 1, where asin gives NaN.
  const double halfSine = std::min(1.0, cv::norm(a - b) / std::sqrt(8.0));
  return 2 * std::asin(halfSine) * 180 / CV_PI;
}

// The view number of a path part "view_NN", or 0.
int viewNumber(const std::string& part) {
  // Takes exactly two digits: "view_07" gives 7, while "view_7" and "view_100" give 0. "view_00"
  // gives 0 as well, which is no view since they count from 1. After these checks stoi cannot
  // fail.
  if (part.size() != 7 || part.compare(0, 5, "view_") != 0 ||
      !std::isdigit(static_cast<unsigned char>(part[5])) ||
      !std::isdigit(static_cast<unsigned char>(part[6]))) {
    return 0;
  }
  return std::stoi(part.substr(5));
}

// The rigs of the views: the object moved from the model frame into each.
std::vector<VirtualRig> viewRigs(const ViewSetTruth& truth) {
  std::vector<VirtualRig> rigs;
  for (const NamedPose& pose : truth.poses) {
    // A pose takes the view's frame into the model frame, so the object needs the inverse to get
    // into the view.
    const cv::Affine3d toView = affine(pose.pose).inv();
    VirtualRig rig = truth.rig;
    // Only the solid moves; camera, projector and the rest of the scene stay as in the first
    // view's rig.
    rig.scene.solid = movedSolid(truth.rig.scene.solid, toView.rotation(), toView.translation());
    rigs.push_back(rig);
  }
  return rigs;
}

// Whether the camera of a view sees the point (camera frame) and its
// projector lights it.
bool seenAndLit(const VirtualRig& rig, const cv::Vec3d& pointInCam) {
  // The depth is tested first, so a point at or behind the camera is never projected. Written as a
  // negation, the test also turns away NaN.
  if (!(pointInCam[2] > 0) || !rig.camera.contains(rig.camera.project(pointInCam))) return false;
  // In the camera frame the point itself serves as the direction of its ray. A point on the far
  // side of the object gives a nearer hit and fails the distance test below, whose tolerance
  // covers rounding only.
  const RayTrace ray = rig.traceRay(pointInCam);
  // The ray runs from the camera to the point: it must meet nothing before.
  return ray.lit && cv::norm(ray.hit.point - pointInCam) < 1e-6;
}

void measurePoses(const ViewSetTruth& truth, const std::vector<int>& viewOf,
                  const std::vector<NamedPose>& modelPoses, const cv::Affine3d& modelToTruth,
                  ModelEvaluation* e) {
  // The shift is measured at the object's centre, not at the camera, where a pure rotation error
  // would look like a shift: turning the view by 0.1 degrees about an object 500 mm away moves the
  // camera by 0.87 mm.
  const cv::Vec3d centre = solidCentre(truth.rig.scene.solid);
  // One entry per view in the set's order, so a view the model lacks keeps posed == false.
  e->views.assign(truth.poses.size(), {});
  for (std::size_t k = 0; k < truth.poses.size(); ++k) e->views[k].view = truth.poses[k].name;
  for (std::size_t i = 0; i < modelPoses.size(); ++i) {
    if (viewOf[i] < 0) continue;
    ViewPoseError& error = e->views[viewOf[i]];
    // From the view into the model's frame, then into the truth's, where it can be compared with
    // truePose.
    const cv::Affine3d model = modelToTruth * affine(modelPoses[i].pose);
    const cv::Affine3d truePose = affine(truth.poses[viewOf[i]].pose);
    error.posed = true;
    error.rotationDeg = rotationAngleDeg(model.rotation(), truePose.rotation());
    // The object's centre as the view sees it, taken into the model frame.
    error.translationMm = cv::norm(model * (truePose.inv() * centre) - centre);
    e->maxRotationDeg = std::max(e->maxRotationDeg, error.rotationDeg);
    e->maxTranslationMm = std::max(e->maxTranslationMm, error.translationMm);
  }
}

// Expects the mesh in the truth's frame. Samples by area keep finely meshed regions from weighing
// more in the median and percentile. Vertices join the maximum because a thin spike may have too
// little area to get a sample.
void measureOpenMesh(const UnionSolid& solid, const PlyMesh& mesh, ModelEvaluation* e) {
  const std::vector<cv::Vec3d> samples = sampleMesh(mesh, kModelSamplesPerMm2, kMeshSeed);
  e->openTriangles = mesh.triangles.size();
  e->openSamples = samples.size();
  std::vector<double> distances(samples.size()), vertexDistances(mesh.vertices.size());
  // The vectors have their full size beforehand and each index is written once, so the threads
  // need no lock.
  cv::parallel_for_(cv::Range(0, static_cast<int>(samples.size())), [&](const cv::Range& range) {
    for (int i = range.start; i < range.end; ++i) {
      distances[i] = distanceToSolid(solid, samples[i]);
    }
  });
  cv::parallel_for_(cv::Range(0, static_cast<int>(mesh.vertices.size())),
                    [&](const cv::Range& range) {
                      for (int i = range.start; i < range.end; ++i) {
                        vertexDistances[i] = distanceToSolid(solid, mesh.vertices[i]);
                      }
                    });
  // Stays NaN when there is nothing to measure; a 0 would read as a perfect fit.
  e->openMaxMm = std::numeric_limits<double>::quiet_NaN();
  if (!samples.empty() || !mesh.vertices.empty()) {
    e->openMaxMm = 0;
    for (const double d : distances) e->openMaxMm = std::max(e->openMaxMm, d);
    for (const double d : vertexDistances) e->openMaxMm = std::max(e->openMaxMm, d);
  }
  medianAndP95(&distances, &e->openMedianMm, &e->openP95Mm);
}

void measureCompleteness(const ViewSetTruth& truth, const PlyMesh& mesh, ModelEvaluation* e) {
  const std::vector<SurfacePoint> surface =
      sampleSolidSurface(truth.rig.scene.solid, kModelSamplesPerMm2, kTruthSeed);
  const std::vector<VirtualRig> rigs = viewRigs(truth);
  // Inverted once here, as every surface point may need them. toView and rigs follow the order of
  // truth.poses, so one index serves both.
  std::vector<cv::Affine3d> toView;
  for (const NamedPose& pose : truth.poses) toView.push_back(affine(pose.pose).inv());
  // The cell size must be no less than the largest distance counted below, 0.5 mm. Past it the
  // grid answers infinity, which falls into neither share.
  const TriangleGrid grid(mesh, 0.5);
  std::atomic<std::size_t> seen{0}, within01{0}, within05{0};
  cv::parallel_for_(cv::Range(0, static_cast<int>(surface.size())), [&](const cv::Range& range) {
    // Counted locally and added once per range, which spares the threads from contending for the
    // atomics at each point. The sums do not depend on how the range is split.
    std::size_t s = 0, w01 = 0, w05 = 0;
    for (int i = range.start; i < range.end; ++i) {
      const cv::Vec3d& point = surface[i].point;
      bool isSeen = false;
      // Stops at the first view that sees the point, so a point seen by several views counts once.
      for (std::size_t k = 0; k < rigs.size() && !isSeen; ++k) {
        isSeen = seenAndLit(rigs[k], toView[k] * point);
      }
      // Surface that no view could capture is left out, so the model is not marked down for it.
      if (!isSeen) continue;
      ++s;
      const double distance = grid.distanceWithinCell(point);
      w01 += distance <= 0.1 ? 1 : 0;
      w05 += distance <= 0.5 ? 1 : 0;
    }
    seen += s, within01 += w01, within05 += w05;
  });
  e->seenSamples = seen;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 1900 of 2000 seen points give 95. With none seen there is no share, hence NaN instead of a
  // division by zero.
  e->within01MmPercent = seen ? 100.0 * within01 / seen : nan;
  e->within05MmPercent = seen ? 100.0 * within05 / seen : nan;
}

PlyMesh transformed(const PlyMesh& mesh, const cv::Affine3d& motion) {
  PlyMesh moved = mesh;
  for (cv::Vec3d& v : moved.vertices) v = motion * v;
  return moved;
}

}  // namespace

std::string readViewSetTruth(const std::string& folder, ViewSetTruth* truth) {
  // Handed over after the last check, so on failure *truth keeps its old content.
  ViewSetTruth read;
  read.folder = folder;
  const std::string rigPath = folder + "/" + kViewSetRigFile;
  std::string error = readRig(rigPath, &read.rig);
  if (!error.empty()) return rigPath + ": " + error;
  if (!read.rig.scene.hasSolid) return rigPath + " holds no solid object";
  error = readPoseFile(folder + "/" + kViewSetPosesFile, &read.poses);
  if (!error.empty()) return error;
  for (std::size_t k = 0; k < read.poses.size(); ++k) {
    // Pose k must be view k + 1, because viewOfPose turns a view number into an index by
    // subtracting 1.
    if (read.poses[k].name != viewFolderName(static_cast<int>(k) + 1)) {
      return folder + "/" + kViewSetPosesFile + ": pose " + std::to_string(k + 1) +
             " is not named " + viewFolderName(static_cast<int>(k) + 1);
    }
  }
  *truth = std::move(read);
  return "";
}

int viewOfPose(const ViewSetTruth& truth, const std::string& name) {
  fs::path prefix, upToView;
  int number = 0;
  for (const fs::path& part : fs::path(name)) {
    prefix /= part;
    const int n = viewNumber(part.string());
    // The last match wins: "a/view_02/b/view_05/c" gives number 5 and upToView
    // "a/view_02/b/view_05".
    if (n > 0) number = n, upToView = prefix;
  }
  // Also catches a name without any view part, for which number is still 0.
  if (number < 1 || number > static_cast<int>(truth.poses.size())) return -1;
  // Where the named folder exists here it must be the set's own view.
  std::error_code error;
  // With an error code, exists returns false instead of throwing. A name whose folder is not found
  // is therefore matched by its number alone.
  if (fs::exists(upToView, error)) {
    const fs::path ours = fs::path(truth.folder) / viewFolderName(number);
    // Compares the folders themselves, not their spelling, so a relative path or a link to the
    // same folder still matches. If the comparison fails, the result is false and the pose counts
    // as foreign.
    if (!fs::equivalent(upToView, ours, error)) return -1;
  }
  return number - 1;
}

// Works on a local result, so *evaluation is written on success only. viewOf runs parallel to
// modelPoses and holds -1 for poses that belong to no view of the set.
std::string evaluateModel(const ViewSetTruth& truth, const std::vector<NamedPose>& modelPoses,
                          const PlyMesh& openMesh, const PlyMesh& closedMesh,
                          ModelEvaluation* evaluation) {
  ModelEvaluation e;
  std::vector<int> viewOf;
  std::vector<bool> named(truth.poses.size(), false);
  int anchor = -1;
  for (std::size_t i = 0; i < modelPoses.size(); ++i) {
    const int view = viewOfPose(truth, modelPoses[i].name);
    viewOf.push_back(view);
    if (view < 0) {
      ++e.otherPoses;
      continue;
    }
    // Two poses of one view would overwrite each other in measurePoses, and it would be unclear
    // which one to judge.
    if (named[view]) return "the model's poses name " + truth.poses[view].name + " twice";
    named[view] = true;
    // The first pose that matches a view, which need not be the first pose in the list.
    if (anchor < 0) anchor = static_cast<int>(i);
  }
  if (anchor < 0) return "the model's poses name no view of the set";
  // The model's frame is its first view's: into the truth through that view.
  const cv::Affine3d modelToTruth =
      affine(truth.poses[viewOf[anchor]].pose) * affine(modelPoses[anchor].pose).inv();
  // All errors are relative to the anchor view. A mistake in the anchor's own pose therefore shows
  // up in the other views and the mesh, not in its own entry.
  measurePoses(truth, viewOf, modelPoses, modelToTruth, &e);
  const PlyMesh open = transformed(openMesh, modelToTruth);
  measureOpenMesh(truth.rig.scene.solid, open, &e);
  measureCompleteness(truth, open, &e);
  e.closedVertices = closedMesh.vertices.size();
  e.closedTriangles = closedMesh.triangles.size();
  // Edge counts do not depend on the frame, so the closed mesh is used without moving it.
  e.closedEdges = countEdges(closedMesh);
  *evaluation = std::move(e);
  return "";
}

std::string formatModelEvaluation(const ModelEvaluation& e) {
  std::size_t posed = 0;
  std::string perView;
  // Builds the lines of the views first, because the count of posed views is printed ahead of
  // them.
  for (const ViewPoseError& view : e.views) {
    // Says so in words, as the zero errors of an unposed view would read as perfect.
    if (!view.posed) {
      perView += view.view + "_pose: missing\n";
      continue;
    }
    ++posed;
    perView += formatField((view.view + "_rotation_error_deg").c_str(), view.rotationDeg) +
               formatField((view.view + "_translation_error_mm").c_str(), view.translationMm);
  }
  // Watertight means that each counted edge belongs to exactly two triangles. An empty mesh has no
  // bad edges either, so the triangle count must rule it out. Degenerate triangles are reported
  // but do not decide.
  const bool watertight =
      e.closedEdges.boundary == 0 && e.closedEdges.nonManifold == 0 && e.closedTriangles > 0;
  return formatCount("views", e.views.size()) + formatCount("views_posed", posed) +
         formatCount("views_missing", e.views.size() - posed) +
         formatCount("other_poses", e.otherPoses) + perView +
         formatField("max_rotation_error_deg", e.maxRotationDeg) +
         formatField("max_translation_error_mm", e.maxTranslationMm) +
         formatCount("open_mesh_triangles", e.openTriangles) +
         formatCount("open_mesh_samples", e.openSamples) +
         formatField("open_mesh_median_mm", e.openMedianMm) +
         formatField("open_mesh_p95_mm", e.openP95Mm) +
         formatField("open_mesh_max_mm", e.openMaxMm) +
         formatCount("seen_surface_samples", e.seenSamples) +
         formatField("completeness_0.1mm_percent", e.within01MmPercent) +
         formatField("completeness_0.5mm_percent", e.within05MmPercent) +
         formatCount("mesh_vertices", e.closedVertices) +
         formatCount("mesh_triangles", e.closedTriangles) +
         formatCount("boundary_edges", e.closedEdges.boundary) +
         formatCount("non_manifold_edges", e.closedEdges.nonManifold) +
         formatCount("degenerate_triangles", e.closedEdges.degenerate) +
         "watertight: " + (watertight ? "yes" : "no") + "\n";
}

}  // namespace slscan

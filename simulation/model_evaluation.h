#pragma once

// Judging a multi-view model against the truth of a view set (view_set.h):
// the poses of its views, its trimmed mesh against the object's surface, how
// much of the surface the views saw it covers, and whether its closed mesh is
// watertight. mm, model frame (the first view's camera frame).
//
// The model's frame is the frame of the first of the set's views in its
// poses file: the model's poses and meshes are taken into the truth's frame
// through that view, whose truth pose the model's then equals.

#include <cstddef>
#include <string>
#include <vector>

#include "simulation/mesh_measures.h"
#include "simulation/ply_mesh.h"
#include "simulation/pose_file.h"
#include "simulation/virtual_rig.h"

namespace slscan {

struct ViewSetTruth {
  std::string folder;            // the set's folder
  VirtualRig rig;                // the first view's: the object in the model frame
  std::vector<NamedPose> poses;  // view_NN: that view into the model frame
};

// Reads DIR/truth/rig.yml and DIR/truth/poses.txt. Returns an empty text on
// success, otherwise what is wrong.
std::string readViewSetTruth(const std::string& folder, ViewSetTruth* truth);

// The view of the set (from 0) a pose's name stands for, or -1: its last path
// part view_NN, when that path, where it exists, is the set's view_NN.
int viewOfPose(const ViewSetTruth& truth, const std::string& name);

struct ViewPoseError {
  std::string view;  // view_NN
  bool posed = false;
  double rotationDeg = 0;    // angle of R_model * R_truth^T
  double translationMm = 0;  // how far the model's pose puts the object's centre from the truth
};

struct ModelEvaluation {
  std::vector<ViewPoseError> views;  // every view of the set
  std::size_t otherPoses = 0;        // poses in the model of views not in the set
  double maxRotationDeg = 0;
  double maxTranslationMm = 0;
  // Distance from points sampled on the open mesh to the object's surface
  // (median and 95th percentile of area samples; maximum also over vertices).
  std::size_t openTriangles = 0;
  std::size_t openSamples = 0;
  double openMedianMm = 0;
  double openP95Mm = 0;
  double openMaxMm = 0;
  // Samples of the object's surface that some view's camera sees and its
  // projector lights, and the shares of them near the open mesh.
  std::size_t seenSamples = 0;
  double within01MmPercent = 0;
  double within05MmPercent = 0;
  // The closed mesh.
  std::size_t closedVertices = 0;
  std::size_t closedTriangles = 0;
  EdgeCounts closedEdges;
};

// Samples per square mm on the meshes and on the object's surface.
constexpr double kModelSamplesPerMm2 = 4;

// Returns an empty text on success, otherwise why it cannot judge the model
// (no pose of a view of the set, a view named twice).
std::string evaluateModel(const ViewSetTruth& truth, const std::vector<NamedPose>& modelPoses,
                          const PlyMesh& openMesh, const PlyMesh& closedMesh,
                          ModelEvaluation* evaluation);

// One "name: value" per line.
std::string formatModelEvaluation(const ModelEvaluation& evaluation);

}  // namespace slscan

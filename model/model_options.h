#pragma once

// What slscan-model is asked to make: the views, the output folder and the
// few settings a user may change. Every length is in the views' own unit (mm
// for our scans, metres for some scanners); 0 leaves a setting to be derived
// from the views' point spacing.

#include <Eigen/Core>
#include <string>
#include <vector>

namespace slscan {

struct ModelOptions {
  // Scan work folders or PLY files, in the order they were taken.
  std::vector<std::string> views;
  std::string outFolder = "model";
  // Spacing of the fused points (views' unit); 0: the views' own spacing.
  double voxel = 0;
  // Octree depth of the Poisson surface (each step halves its cells); 0: cells
  // about the fused points' spacing.
  int detail = 0;
  // Only the points inside this box of each view's own frame are used.
  bool crop = false;
  Eigen::Vector3d cropMin = Eigen::Vector3d::Zero();
  Eigen::Vector3d cropMax = Eigen::Vector3d::Zero();
  // Vertex colours from the views' colours; without, a plain grey.
  bool colors = true;
  // The report's path; empty: model_report.txt in outFolder.
  std::string reportPath;

  // What is wrong with the options, in words for the usage message; empty
  // when they can be used.
  std::string check() const;
};

inline constexpr int kMinDetail = 5;
inline constexpr int kMaxDetail = 13;

}  // namespace slscan

#pragma once

// Accuracy of a point cloud against the rig's analytic surfaces.
//
// Cloud file: text, one point per line, "x y z r g b" or "x y z", camera
// frame, mm; blank lines are skipped.

#include <cstddef>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "simulation/scene.h"

namespace slscan {

struct CloudEvaluation {
  std::size_t numOfPoints = 0;
  std::size_t numOfLitPixels = 0;  // pixels that see a lit surface
  double completenessPercent = 0;  // points / lit pixels
  // Point-to-surface distances in mm; NaN without points.
  double medianMm = 0;
  double rmsMm = 0;
  double percentile95Mm = 0;
  double beyond1MmPercent = 0;  // share of points farther than 1 mm
  double beyond5MmPercent = 0;  // share of points farther than 5 mm
};

// Reads the points of a cloud file. Returns an empty text on success,
// otherwise what is wrong and on which line.
std::string readCloudFile(const std::string& path, std::vector<cv::Vec3d>* points);

CloudEvaluation evaluateCloud(const Scene& scene, const std::vector<cv::Vec3d>& points,
                              std::size_t numOfLitPixels);

// The median (of an even count the mean of the middle two) and the 95th
// percentile (nearest rank) of values, which are reordered; NaN when empty.
void medianAndP95(std::vector<double>* values, double* median, double* p95);

// "name: value\n", the value with six significant digits.
std::string formatField(const char* name, double value);
// "name: value\n", the whole number in full.
std::string formatCount(const char* name, std::size_t value);

// One "name: value" per line.
std::string formatEvaluation(const CloudEvaluation& evaluation);

}  // namespace slscan

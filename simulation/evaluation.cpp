/*
 * Reads a point cloud from text, measures how far its points lie from the scene's surfaces and
 * formats the statistics as lines of text. evaluateCloud fills the distances in parallel, sums
 * them up in one thread and hands them last to medianAndP95, which reorders them. An empty cloud
 * gives NaN instead of zero distances, so it cannot pass for a perfect one.
 */
#include "simulation/evaluation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>

namespace slscan {

std::string formatField(const char* name, double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%s: %.6g\n", name, value);
  return text;
}

std::string formatCount(const char* name, std::size_t value) {
  return std::string(name) + ": " + std::to_string(value) + "\n";
}

void medianAndP95(std::vector<double>* values, double* median, double* p95) {
  std::vector<double>& v = *values;
  const std::size_t n = v.size();
  if (n == 0) {
    *median = *p95 = std::numeric_limits<double>::quiet_NaN();
    return;
  }
  // Nearest rank, counted from 0: 10 values give ceil(9.5) - 1 = 9, the largest; a single value
  // gives 0.
  const std::size_t rank95 = static_cast<std::size_t>(std::ceil(0.95 * n)) - 1;
  std::nth_element(v.begin(), v.begin() + rank95, v.end());
  *p95 = v[rank95];
  const std::size_t middle = n / 2;
  std::nth_element(v.begin(), v.begin() + middle, v.end());
  *median = v[middle];
  // nth_element leaves nothing larger than v[middle] before it, so the largest there is the lower
  // middle value: 1 2 3 4 gives (3 + 2) / 2 = 2.5.
  if (n % 2 == 0) *median = (*median + *std::max_element(v.begin(), v.begin() + middle)) / 2;
}

std::string readCloudFile(const std::string& path, std::vector<cv::Vec3d>* points) {
  std::ifstream file(path);
  if (!file) return "cannot open " + path;
  // Filled aside, so that *points keeps its old content when a line is wrong.
  std::vector<cv::Vec3d> read;
  std::string line;
  for (std::size_t lineNumber = 1; std::getline(file, line); ++lineNumber) {
    double values[7];
    int count = 0;
    const char* cursor = line.c_str();
    while (true) {
      while (*cursor == ' ' || *cursor == '\t' || *cursor == '\r') ++cursor;
      if (*cursor == '\0') break;
      char* end = nullptr;
      const double value = std::strtod(cursor, &end);
      // When strtod consumes nothing, the text is not a number; an eighth number would overrun
      // values. The -1 fails the check of the count below, where 0 would pass as a blank line.
      if (end == cursor || count == 7) {
        count = -1;
        break;
      }
      values[count++] = value;
      cursor = end;
    }
    if (count == 0) continue;
    if (count != 3 && count != 6) {
      return path + ", line " + std::to_string(lineNumber) +
             ": expected the numbers \"x y z\" or \"x y z r g b\"";
    }
    read.emplace_back(values[0], values[1], values[2]);
  }
  *points = std::move(read);
  return "";
}

CloudEvaluation evaluateCloud(const Scene& scene, const std::vector<cv::Vec3d>& points,
                              std::size_t numOfLitPixels) {
  CloudEvaluation result;
  result.numOfPoints = points.size();
  result.numOfLitPixels = numOfLitPixels;
  result.completenessPercent =
      numOfLitPixels ? 100.0 * static_cast<double>(points.size()) / numOfLitPixels : 0;
  if (points.empty()) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    result.medianMm = result.rmsMm = result.percentile95Mm = nan;
    result.beyond1MmPercent = result.beyond5MmPercent = nan;
    return result;
  }
  std::vector<double> distances(points.size());
  // Each index is written by one range only, so distances needs no lock.
  cv::parallel_for_(cv::Range(0, static_cast<int>(points.size())), [&](const cv::Range& range) {
    for (int i = range.start; i < range.end; ++i) {
      distances[i] = scene.distanceToSurface(points[i]);
    }
  });
  double sumOfSquares = 0;
  std::size_t beyond1 = 0, beyond5 = 0;
  // NaN would fail both comparisons and break the ordering nth_element needs. One infinite
  // distance makes the RMS infinite, while the median can stay finite.
  for (double& d : distances) {
    // A point with a coordinate that is not a number counts as infinitely far.
    if (!std::isfinite(d)) d = std::numeric_limits<double>::infinity();
    sumOfSquares += d * d;
    beyond1 += d > 1 ? 1 : 0;
    beyond5 += d > 5 ? 1 : 0;
  }
  const std::size_t n = distances.size();
  result.rmsMm = std::sqrt(sumOfSquares / n);
  result.beyond1MmPercent = 100.0 * beyond1 / n;
  result.beyond5MmPercent = 100.0 * beyond5 / n;
  medianAndP95(&distances, &result.medianMm, &result.percentile95Mm);
  return result;
}

std::string formatEvaluation(const CloudEvaluation& e) {
  return formatCount("points", e.numOfPoints) + formatCount("lit_pixels", e.numOfLitPixels) +
         formatField("completeness_percent", e.completenessPercent) +
         formatField("median_mm", e.medianMm) + formatField("rms_mm", e.rmsMm) +
         formatField("p95_mm", e.percentile95Mm) +
         formatField("beyond_1mm_percent", e.beyond1MmPercent) +
         formatField("beyond_5mm_percent", e.beyond5MmPercent);
}

}  // namespace slscan

#pragma once

// A dense grid of points with counts and optional colours, addressed by two
// indexes (a, b). Cell = b + a * height, so for the camera cloud (a = camera x,
// b = camera y) consecutive cells run down one image column. The cells are
// split into chunks of at most kPointCloudChunkCells, each its own allocation.

#include <memory>
#include <string>
#include <vector>

#include "triangulation/points.h"

namespace slscan {

inline constexpr int kPointCloudChunkCells = 1920000;  // one 1600 x 1200 image
inline const char* const kPointCloudPath = "reconstruction/output/3DPointCloud.xyzrgb";

// A colour in the channel order of the image it was read from, 0-255 each.
struct Color {
  double blue;
  double green;
  double red;
};

class PointCloud {
 public:
  // Counts start at 0; points and colours stay uninitialised until stored.
  PointCloud(int width, int height, bool withColors);

  // Stores point (count 1) and colour; false outside the grid (nothing stored)
  // and, with the point stored, for a cloud without colours.
  bool setPoint(int a, int b, Point3D point, Color color);
  // The stored point and colour, each divided by the count; pass nullptr for
  // an output not wanted. False outside the grid, for an empty cell, and for a
  // colour asked of a cloud without colours (the point is written then).
  bool getPoint(int a, int b, Point3D* point, Color* color) const;

  // The text of the cloud file: one line "x y z[ red green blue]" per filled
  // cell, in cell order.
  std::string formatXYZRGB() const;
  // Writes kPointCloudPath in one atomic step, so a failed write leaves an
  // earlier cloud as it was. Prints the progress and, on failure, why; returns
  // false then.
  bool exportXYZRGB() const;

  int width = 0;
  int height = 0;
  int numOfChunks = 0;
  std::vector<std::unique_ptr<Point3D[]>> points;
  std::vector<std::unique_ptr<int[]>> pointCounts;  // 0 = empty cell
  std::vector<std::unique_ptr<Color[]>> colors;     // empty without colours
  bool withColors = false;

 private:
  bool inside(int a, int b) const { return a >= 0 && a < width && b >= 0 && b < height; }
};

}  // namespace slscan

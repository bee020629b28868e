#pragma once

// Measures of a triangle mesh for judging it: its open and non-manifold edges,
// points spread over its surface, and the distance from a point to its
// nearest triangle. Lengths in the mesh's unit (mm for the rig).

#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "simulation/ply_mesh.h"

namespace slscan {

struct EdgeCounts {
  std::size_t boundary = 0;     // edges of one triangle only: holes and rims
  std::size_t nonManifold = 0;  // edges of three or more triangles
  std::size_t degenerate = 0;   // triangles with a vertex twice, left out of the count
};

// Vertices at the same position count as one, so that a mesh written with a
// copy of each vertex per triangle (as STL is) is judged by its surface.
EdgeCounts countEdges(const PlyMesh& mesh);

// Points spread uniformly at random over the triangles, pointsPerArea per unit
// of area on average, from the seed alone.
std::vector<cv::Vec3d> sampleMesh(const PlyMesh& mesh, double pointsPerArea, std::uint64_t seed);

// The distance from a point to the triangle a, b, c (Ericson, Real-Time
// Collision Detection, 5.1.5).
double distanceToTriangle(const cv::Vec3d& point, const cv::Vec3d& a, const cv::Vec3d& b,
                          const cv::Vec3d& c);

// The triangles of a mesh sorted into cubic cells of a given size, for the
// distance to the nearest triangle within that size.
class TriangleGrid {
 public:
  TriangleGrid(const PlyMesh& mesh, double cellSize);
  // The distance from point to the nearest triangle when it is at most the
  // cell size, otherwise infinity.
  double distanceWithinCell(const cv::Vec3d& point) const;

 private:
  std::uint64_t key(const cv::Vec3d& point, int dx, int dy, int dz) const;

  const PlyMesh& mesh_;
  double cellSize_;
  // (cell key, triangle) sorted by key: the triangles whose bounding box
  // reaches each cell.
  std::vector<std::pair<std::uint64_t, int>> cells_;
  std::vector<int> large_;  // triangles too large for the cells
};

}  // namespace slscan

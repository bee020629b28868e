/*
 * Counts the open and shared edges of a mesh, scatters random points over it and finds the
 * distance from a point to its nearest triangle. The TriangleGrid constructor lists each triangle
 * under the cells its bounding box covers, as sorted (cell key, triangle) pairs;
 * distanceWithinCell looks up the 27 cells around a point in that list and measures their
 * triangles with distanceToTriangle. The grid holds a reference to the mesh, which must outlive it
 * and stay unchanged. countEdges and sampleMesh work without the grid.
 */
#include "simulation/mesh_measures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <tuple>

namespace slscan {
namespace {

// A triangle that would reach more cells is measured at every query instead.
constexpr double kMaxCellsPerTriangle = 1 << 16;

// Cell coordinates in 21 bits each, offset so that negative cells fit.
constexpr std::int64_t kCellOffset = 1 << 20;

// Clamping keeps a coordinate from spilling into its neighbour's bits: cell -1 becomes 1048575,
// and anything past the range takes the border value. Far cells may then share a key, which costs
// extra measuring but hides no triangle, as queries are clamped in the same way.
std::uint64_t packCell(std::int64_t x, std::int64_t y, std::int64_t z) {
  const auto bits = [](std::int64_t v) {
    return static_cast<std::uint64_t>(
        std::clamp<std::int64_t>(v + kCellOffset, 0, 2 * kCellOffset - 1));
  };
  return (bits(x) << 42) | (bits(y) << 21) | bits(z);
}

}  // namespace

EdgeCounts countEdges(const PlyMesh& mesh) {
  // One id per distinct position.
  std::vector<int> order(mesh.vertices.size());
  std::iota(order.begin(), order.end(), 0);
  const auto less = [&](int a, int b) {
    const cv::Vec3d &p = mesh.vertices[a], &q = mesh.vertices[b];
    return std::tie(p[0], p[1], p[2]) < std::tie(q[0], q[1], q[2]);
  };
  // Sorting brings equal positions next to each other, so the loop below need compare each vertex
  // with the one before it only.
  std::sort(order.begin(), order.end(), less);
  std::vector<int> id(mesh.vertices.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    const bool same = i > 0 && mesh.vertices[order[i]] == mesh.vertices[order[i - 1]];
    // A run of equal positions takes the index of its first vertex in sorted order. Which of the
    // equal vertices that is does not matter, as long as they all share it.
    id[order[i]] = same ? id[order[i - 1]] : order[i];
  }
  EdgeCounts counts;
  std::vector<std::uint64_t> edges;
  edges.reserve(mesh.triangles.size() * 3);
  for (const cv::Vec3i& triangle : mesh.triangles) {
    const int v[3] = {id[triangle[0]], id[triangle[1]], id[triangle[2]]};
    // Compares ids, not indices, so a triangle whose corners merely lie at the same position is
    // degenerate too.
    if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) {
      ++counts.degenerate;
      continue;
    }
    for (int k = 0; k < 3; ++k) {
      // With the smaller id in the high half, the edge 5-2 of one triangle and 2-5 of its
      // neighbour give the same key, whatever the winding.
      const auto a = static_cast<std::uint64_t>(std::min(v[k], v[(k + 1) % 3]));
      const auto b = static_cast<std::uint64_t>(std::max(v[k], v[(k + 1) % 3]));
      edges.push_back((a << 32) | b);
    }
  }
  std::sort(edges.begin(), edges.end());
  // Each run of equal keys is one edge and its length the number of triangles on it: 1 is a
  // boundary, 2 the regular case, 3 or more non-manifold.
  for (std::size_t i = 0; i < edges.size();) {
    std::size_t j = i;
    while (j < edges.size() && edges[j] == edges[i]) ++j;
    counts.boundary += j - i == 1 ? 1 : 0;
    counts.nonManifold += j - i > 2 ? 1 : 0;
    i = j;
  }
  return counts;
}

std::vector<cv::Vec3d> sampleMesh(const PlyMesh& mesh, double pointsPerArea, std::uint64_t seed) {
  cv::RNG random(seed);
  std::vector<cv::Vec3d> samples;
  for (const cv::Vec3i& triangle : mesh.triangles) {
    const cv::Vec3d& a = mesh.vertices[triangle[0]];
    const cv::Vec3d& b = mesh.vertices[triangle[1]];
    const cv::Vec3d& c = mesh.vertices[triangle[2]];
    const double expected = 0.5 * cv::norm((b - a).cross(c - a)) * pointsPerArea;
    // The whole part, and one more with the probability of the rest.
    int count = static_cast<int>(expected);
    // An expected 2.3 points give 2, and a third in 30 % of the draws. Rounding instead would
    // leave a mesh of tiny triangles without samples.
    if (random.uniform(0.0, 1.0) < expected - count) ++count;
    for (int n = 0; n < count; ++n) {
      // Uniform over the triangle (Osada et al., Shape distributions).
      const double s = std::sqrt(random.uniform(0.0, 1.0)), t = random.uniform(0.0, 1.0);
      samples.push_back((1 - s) * a + s * (1 - t) * b + s * t * c);
    }
  }
  return samples;
}

// Tests the corners and edges in turn and returns at the first one whose region holds p; what is
// left projects into the inside. The later tests reuse the dot products of the earlier ones, so
// their order matters.
double distanceToTriangle(const cv::Vec3d& p, const cv::Vec3d& a, const cv::Vec3d& b,
                          const cv::Vec3d& c) {
  const cv::Vec3d ab = b - a, ac = c - a, ap = p - a;
  const double d1 = ab.dot(ap), d2 = ac.dot(ap);
  if (d1 <= 0 && d2 <= 0) return cv::norm(ap);
  const cv::Vec3d bp = p - b;
  const double d3 = ab.dot(bp), d4 = ac.dot(bp);
  if (d3 >= 0 && d4 <= d3) return cv::norm(bp);
  const double vc = d1 * d4 - d3 * d2;
  // d1 - d3 is the squared length of ab, so d1 / (d1 - d3) is how far along ab the nearest point
  // lies. The two other edges work alike.
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return cv::norm(p - (a + d1 / (d1 - d3) * ab));
  const cv::Vec3d cp = p - c;
  const double d5 = ab.dot(cp), d6 = ac.dot(cp);
  if (d6 >= 0 && d5 <= d6) return cv::norm(cp);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return cv::norm(p - (a + d2 / (d2 - d6) * ac));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) {
    return cv::norm(p - (b + (d4 - d3) / ((d4 - d3) + (d5 - d6)) * (c - b)));
  }
  // va, vb and vc are the weights of the corners before scaling. For a = (0, 0, 0), b = (1, 0, 0),
  // c = (0, 1, 0) and p = (0.25, 0.25, 2) they are 0.5, 0.25 and 0.25, so the foot is (0.25, 0.25,
  // 0) and the distance 2.
  const double sum = va + vb + vc;
  if (!(sum > 0)) return cv::norm(ap);  // a triangle without area
  return cv::norm(p - (a + ab * (vb / sum) + ac * (vc / sum)));
}

TriangleGrid::TriangleGrid(const PlyMesh& mesh, double cellSize)
    : mesh_(mesh), cellSize_(cellSize) {
  for (int t = 0; t < static_cast<int>(mesh.triangles.size()); ++t) {
    cv::Vec3d low = mesh.vertices[mesh.triangles[t][0]], high = low;
    for (int k = 1; k < 3; ++k) {
      const cv::Vec3d& v = mesh.vertices[mesh.triangles[t][k]];
      for (int axis = 0; axis < 3; ++axis) {
        low[axis] = std::min(low[axis], v[axis]);
        high[axis] = std::max(high[axis], v[axis]);
      }
    }
    std::int64_t from[3], to[3];
    // Counted as a double, since the product of three large extents could overflow an integer.
    double cells = 1;
    for (int axis = 0; axis < 3; ++axis) {
      from[axis] = static_cast<std::int64_t>(std::floor(low[axis] / cellSize));
      to[axis] = static_cast<std::int64_t>(std::floor(high[axis] / cellSize));
      cells *= static_cast<double>(to[axis] - from[axis] + 1);
    }
    // A flat triangle whose box spans 300 x 300 x 1 cells would need 90000 entries, more than the
    // 65536 allowed, and goes to large_.
    if (!(cells <= kMaxCellsPerTriangle)) {
      large_.push_back(t);
      continue;
    }
    for (std::int64_t x = from[0]; x <= to[0]; ++x) {
      for (std::int64_t y = from[1]; y <= to[1]; ++y) {
        for (std::int64_t z = from[2]; z <= to[2]; ++z) cells_.emplace_back(packCell(x, y, z), t);
      }
    }
  }
  // distanceWithinCell finds a cell by binary search, which needs this order.
  std::sort(cells_.begin(), cells_.end());
}

// Must floor just as the constructor does. With cells of 0.5, the coordinate -0.2 falls into cell
// -1; a plain cast would put it into cell 0.
std::uint64_t TriangleGrid::key(const cv::Vec3d& point, int dx, int dy, int dz) const {
  return packCell(static_cast<std::int64_t>(std::floor(point[0] / cellSize_)) + dx,
                  static_cast<std::int64_t>(std::floor(point[1] / cellSize_)) + dy,
                  static_cast<std::int64_t>(std::floor(point[2] / cellSize_)) + dz);
}

double TriangleGrid::distanceWithinCell(const cv::Vec3d& point) const {
  // A triangle within one cell size of the point reaches one of the 27 cells
  // around the point's cell.
  double nearest = std::numeric_limits<double>::infinity();
  const auto measure = [&](int triangle) {
    const cv::Vec3i& t = mesh_.triangles[triangle];
    nearest = std::min(nearest, distanceToTriangle(point, mesh_.vertices[t[0]],
                                                   mesh_.vertices[t[1]], mesh_.vertices[t[2]]));
  };
  for (const int triangle : large_) measure(triangle);
  for (int dx = -1; dx <= 1; ++dx) {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dz = -1; dz <= 1; ++dz) {
        const std::uint64_t cell = key(point, dx, dy, dz);
        // Triangle numbers start at 0, so (cell, 0) sorts no later than the cell's first entry. A
        // triangle listed in several cells is measured again, which leaves the minimum unchanged.
        auto it = std::lower_bound(cells_.begin(), cells_.end(), std::make_pair(cell, 0));
        for (; it != cells_.end() && it->first == cell; ++it) measure(it->second);
      }
    }
  }
  // Beyond the cell size a nearer triangle may lie outside the 27 cells, so a larger distance
  // found here need not be the smallest and is not reported.
  return nearest <= cellSize_ ? nearest : std::numeric_limits<double>::infinity();
}

}  // namespace slscan

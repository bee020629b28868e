#include "model/surface_mesh.h"

#include <omp.h>
#include <open3d/geometry/BoundingVolume.h>
#include <open3d/geometry/KDTreeFlann.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <unordered_map>

#include "model/mesh_refinement.h"
#include "model/model_options.h"

namespace slscan {
namespace {

using open3d::geometry::PointCloud;
using open3d::geometry::TriangleMesh;

// Pieces smaller than this share of the largest are noise Poisson closed
// into blobs of their own.
constexpr double kMinPieceShare = 0.01;
// The cube Poisson solves in, as a multiple of the points' bounding cube. A
// side no view saw (the underside on a turntable) leaves the implicit
// function open there; with Open3D's 1.1 its surface runs into the cube's
// walls and ends in a boundary. Half again as much room lets it close; if it
// still does not, the cube grows once more.
constexpr float kPoissonScale = 1.5f;
constexpr float kPoissonScaleAgain = 2.5f;
// The finest cells span at most this many fused-point spacings: a few points
// per cell, enough for the solver. On the rig's views (0.3 mm apart) cells
// half as large bring 0.3 % more of the surface within 0.1 mm at three times
// the time; --detail asks for them.
constexpr double kCellSpacings = 2;
// The threads of the Poisson solver.
constexpr int kPoissonThreads = 4;

// Where the vertices go after Poisson (mesh_refinement.h). On the rig's views
// the scanner's points within about 1 mm (3 spacings) of a box's edge are off
// by more than 0.1 mm, so an edge's faces are taken from points up to 12
// spacings out (the share of the surface within 0.1 mm grows up to there and
// hardly further); a smooth surface's plane from those within 2, whose
// curvature lifts the plane by less than 0.01 mm on the rig's cylinder
// (radius 50 spacings). A vertex moves at most 3 spacings, about two cells:
// Poisson rounds the rig's edges that far (2 brought 0.1-0.15 % less of the
// surface within 0.1 mm, 4 no more).
constexpr double kEdgeSpacings = 12;
constexpr double kPlaneSpacings = 2;
constexpr double kMoveSpacings = 3;
// An edge's planes meet within this many spacings of half the neighbours'
// planes: the fused points' noise and the points that round it lie within
// it, while a surface curved across the edge reach has planes that meet
// nowhere (on a sphere of 15 spacings, medians of 0.57 to 1.3; wider
// spheres fix one direction only, mesh_refinement.cpp).
constexpr double kResidualSpacings = 0.5;

// A corner of a triangle is near the fused points within this many spacings
// of one: the points are about one spacing apart, and the surface runs
// between them. A triangle of the open mesh has two near corners, so that
// the side between them runs over seen surface, and its third within
// kTrimOuterShare of the reach: the last row of triangles at the border of
// what the views saw stays (with three near corners the rig's sets lost
// 0.2-0.3 % more of the seen surface within 0.1 mm; with the third corner
// anywhere, Poisson's guess beyond noisy borders came in too).
constexpr double kTrimSpacings = 2;
constexpr double kTrimOuterShare = 1.5;

void dropSmallPieces(TriangleMesh& mesh) {
  const auto [cluster, sizes, areas] = mesh.ClusterConnectedTriangles();
  if (sizes.empty()) return;
  const std::size_t largest = *std::max_element(sizes.begin(), sizes.end());
  std::vector<bool> drop(mesh.triangles_.size());
  for (std::size_t t = 0; t < drop.size(); ++t) {
    drop[t] = static_cast<double>(sizes[cluster[t]]) < kMinPieceShare * largest;
  }
  mesh.RemoveTrianglesByMask(drop);
  mesh.RemoveUnreferencedVertices();
}

// Vertices moved onto one point (along a box's edge and at its corners,
// where neighbouring vertices go) become one: the triangles between them have
// no area, and slicers report them as faults to repair. One point in the
// files' single precision, which is all the outputs hold; the keys are kept
// as floats (GCC 12's vectoriser drops a float round trip stored back into a
// double at -O2). Kept only if the mesh stays closed; edges are the mesh's,
// and become the merged mesh's when it is kept.
void mergeCoincidentVertices(TriangleMesh& mesh, MeshEdges& edges) {
  std::map<std::array<float, 3>, int> first;
  std::vector<int> same(mesh.vertices_.size());
  for (std::size_t i = 0; i < same.size(); ++i) {
    const Eigen::Vector3d& v = mesh.vertices_[i];
    const std::array<float, 3> key = {static_cast<float>(v.x()), static_cast<float>(v.y()),
                                      static_cast<float>(v.z())};
    same[i] = first.emplace(key, static_cast<int>(i)).first->second;
  }
  if (first.size() == same.size()) return;
  TriangleMesh merged = mesh;
  for (Eigen::Vector3i& t : merged.triangles_) {
    for (int k = 0; k < 3; ++k) t[k] = same[t[k]];
  }
  merged.RemoveDegenerateTriangles();
  merged.RemoveUnreferencedVertices();
  const MeshEdges mergedEdges = countMeshEdges(merged);
  if (!mergedEdges.watertight()) return;
  merged.ComputeVertexNormals();
  mesh = std::move(merged);
  edges = mergedEdges;
}

TriangleMesh trimmedToPoints(const TriangleMesh& closed, const PointCloud& points, double reach) {
  const open3d::geometry::KDTreeFlann tree(points);
  // Per vertex: 2 within the reach of a fused point, 1 within the outer
  // reach, 0 farther.
  std::vector<char> near(closed.vertices_.size());
#pragma omp parallel for schedule(static)
  for (long long v = 0; v < static_cast<long long>(near.size()); ++v) {
    std::vector<int> index;
    std::vector<double> squared;
    // Bounded by the reach: a nearest-neighbour search from a vertex far
    // from the points (the unseen underside) visits much of the tree.
    if (tree.SearchRadius(closed.vertices_[v], kTrimOuterShare * reach, index, squared) == 0) {
      continue;
    }
    near[v] = *std::min_element(squared.begin(), squared.end()) < reach * reach ? 2 : 1;
  }
  std::vector<bool> far(closed.triangles_.size());
  for (std::size_t t = 0; t < far.size(); ++t) {
    const Eigen::Vector3i& c = closed.triangles_[t];
    far[t] = std::min({near[c[0]], near[c[1]], near[c[2]]}) == 0 ||
             near[c[0]] + near[c[1]] + near[c[2]] < 5;
  }
  TriangleMesh open = closed;
  open.RemoveTrianglesByMask(far);
  open.RemoveUnreferencedVertices();
  return open;
}

}  // namespace

MeshEdges countMeshEdges(const TriangleMesh& mesh) {
  std::unordered_map<std::uint64_t, int> triangles;
  triangles.reserve(mesh.triangles_.size() * 3 / 2 + 1);
  for (const Eigen::Vector3i& t : mesh.triangles_) {
    for (int k = 0; k < 3; ++k) {
      const auto a = static_cast<std::uint32_t>(t[k]),
                 b = static_cast<std::uint32_t>(t[(k + 1) % 3]);
      ++triangles[(static_cast<std::uint64_t>(std::min(a, b)) << 32) | std::max(a, b)];
    }
  }
  MeshEdges edges;
  edges.edges = triangles.size();
  for (const auto& [edge, count] : triangles) {
    if (count == 1) ++edges.boundary;
    if (count > 2) ++edges.nonManifold;
  }
  return edges;
}

int poissonDepth(const PointCloud& points, const ModelScales& scales, double cubeScale) {
  const Eigen::Vector3d size = points.GetMaxBound() - points.GetMinBound();
  const double cells = cubeScale * size.maxCoeff() / (kCellSpacings * scales.fine);
  const int depth = static_cast<int>(std::ceil(std::log2(std::max(cells, 2.0))));
  return std::clamp(depth, kMinDetail, kMaxDetail);
}

std::shared_ptr<TriangleMesh> poissonMesh(const PointCloud& points, const ModelScales& scales,
                                          int detail, float cubeScale, int& depth) {
  depth = detail > 0 ? detail : poissonDepth(points, scales, cubeScale);
  // At most kPoissonThreads of the other loops' threads (Open3D's default is
  // every core of the machine, whatever the process may run on): its solver
  // gains little from more and loses to their waiting. On the rig's 12 views
  // at 15 cores the mesh step took 9.9 s on 15 threads, 6.4 s on 4, 7.1 s on 2.
  const int threads = std::min(omp_get_max_threads(), kPoissonThreads);
  auto mesh = std::get<0>(TriangleMesh::CreateFromPointCloudPoisson(
      points, static_cast<std::size_t>(depth), 0, cubeScale, false, threads));
  // Marching cubes puts a vertex twice where the surface passes through a
  // cell corner; merged, the triangles between them have no area and go.
  mesh->RemoveDuplicatedVertices();
  mesh->RemoveDegenerateTriangles();
  dropSmallPieces(*mesh);
  return mesh;
}

SurfaceMesh makeSurfaceMesh(const PointCloud& points, const ModelScales& scales, int detail) {
  SurfaceMesh surface;
  auto mesh = poissonMesh(points, scales, detail, kPoissonScale, surface.depth);
  surface.closedEdges = countMeshEdges(*mesh);
  if (!surface.closedEdges.watertight()) {
    mesh = poissonMesh(points, scales, detail, kPoissonScaleAgain, surface.depth);
    surface.closedEdges = countMeshEdges(*mesh);
  }
  if (!points.HasColors()) mesh->PaintUniformColor(Eigen::Vector3d(0.75, 0.75, 0.75));
  mesh->ComputeVertexNormals();
  refineMeshVertices(*mesh, points,
                     {kEdgeSpacings * scales.fine, kPlaneSpacings * scales.fine,
                      kMoveSpacings * scales.fine, kResidualSpacings * scales.fine});
  // The refinement moves vertices only: the edges are Poisson's until a merge.
  mergeCoincidentVertices(*mesh, surface.closedEdges);
  surface.closed = std::move(*mesh);
  surface.open = trimmedToPoints(surface.closed, points, kTrimSpacings * scales.fine);
  surface.openEdges = countMeshEdges(surface.open);
  return surface;
}

}  // namespace slscan

// Moving a Poisson mesh's vertices onto the points' surface: a box keeps its
// edges and corners, a sphere its radius.
//
// Fixture: points on a square grid of spacing 1 on a cube of side 30 and on
// a sphere of radius 15, with their exact normals; screened Poisson at depth
// 5 in a cube 1.5 times the points' (cells of 1.4, about what the model uses:
// 2 spacings), reaches, move and residual as the model's (12, 2, 3, 0.5
// spacings).
//
// Bounds:
// - cube: Poisson rounds the edges over about a cell (measured: edge points
//   0.89 from the mesh, vertices up to 0.33 off the faces; the fixture must
//   show at least 0.3). The points are exact, so every vertex near an edge
//   goes onto it and every other onto its face, to rounding; an edge's
//   points then lie on triangles between vertices on that edge (measured:
//   0 to 1e-5). Bound: 0.01 for both, a thirtieth of the rounding.
// - sphere: a plane through the points within a = 2 of a vertex lies at most
//   a^2 / (2 r) = 0.13 above the sphere there; Poisson's own vertices are
//   0.02 off. Bound 0.15 (measured 0.08); a vertex taken to a false edge
//   would move up to the whole move bound, 3.

#include "model/mesh_refinement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "model/surface_mesh.h"

namespace slscan {
namespace {

using open3d::geometry::PointCloud;
using open3d::geometry::TriangleMesh;

constexpr double kHalf = 15;  // half the cube's side, the sphere's radius

PointCloud cubePoints() {
  PointCloud cloud;
  for (int axis = 0; axis < 3; ++axis) {
    for (const double side : {-1.0, 1.0}) {
      for (double u = -kHalf; u <= kHalf; u += 1) {
        for (double w = -kHalf; w <= kHalf; w += 1) {
          Eigen::Vector3d p, n = Eigen::Vector3d::Zero();
          p[axis] = side * kHalf, p[(axis + 1) % 3] = u, p[(axis + 2) % 3] = w;
          n[axis] = side;
          cloud.points_.push_back(p);
          cloud.normals_.push_back(n);
        }
      }
    }
  }
  return cloud;
}

PointCloud spherePoints() {
  PointCloud cloud;
  // Rings one spacing apart, points one spacing apart on each ring.
  for (double polar = 0.5 / kHalf; polar < M_PI; polar += 1 / kHalf) {
    const int around = std::max(1, static_cast<int>(2 * M_PI * kHalf * std::sin(polar)));
    for (int k = 0; k < around; ++k) {
      const double azimuth = 2 * M_PI * k / around;
      const Eigen::Vector3d n(std::sin(polar) * std::cos(azimuth),
                              std::sin(polar) * std::sin(azimuth), std::cos(polar));
      cloud.points_.push_back(kHalf * n);
      cloud.normals_.push_back(n);
    }
  }
  return cloud;
}

TriangleMesh poisson(const PointCloud& points) {
  // Two threads, as every test program runs on.
  auto mesh = std::get<0>(TriangleMesh::CreateFromPointCloudPoisson(points, 5, 0, 1.5f, false, 2));
  mesh->RemoveDuplicatedVertices();
  mesh->RemoveDegenerateTriangles();
  mesh->ComputeVertexNormals();
  return *mesh;
}

constexpr MeshRefinement kRefinement{12, 2, 3, 0.5};

// The distance from p to the triangle a, b, c: to its plane when p projects
// inside it, otherwise to the nearest of its sides.
double triangleDistance(const Eigen::Vector3d& p, const Eigen::Vector3d& a,
                        const Eigen::Vector3d& b, const Eigen::Vector3d& c) {
  const Eigen::Vector3d normal = (b - a).cross(c - a);
  const auto inside = [&](const Eigen::Vector3d& u, const Eigen::Vector3d& w) {
    return (w - u).cross(p - u).dot(normal) >= 0;
  };
  if (normal.norm() > 0 && inside(a, b) && inside(b, c) && inside(c, a)) {
    return std::abs((p - a).dot(normal.normalized()));
  }
  const auto segment = [&](const Eigen::Vector3d& u, const Eigen::Vector3d& w) {
    const double t =
        std::clamp((p - u).dot(w - u) / std::max((w - u).squaredNorm(), 1e-300), 0.0, 1.0);
    return (u + t * (w - u) - p).norm();
  };
  return std::min({segment(a, b), segment(b, c), segment(c, a)});
}

// The largest distance from points along the cube's twelve edges to the mesh.
double largestEdgeGap(const TriangleMesh& mesh) {
  double largest = 0;
  for (int axis = 0; axis < 3; ++axis) {
    for (const double a : {-kHalf, kHalf}) {
      for (const double b : {-kHalf, kHalf}) {
        for (double t = -kHalf; t <= kHalf; t += 0.25) {
          Eigen::Vector3d p;
          p[axis] = t, p[(axis + 1) % 3] = a, p[(axis + 2) % 3] = b;
          double nearest = 2;  // only triangles within a cell or so matter
          for (const Eigen::Vector3i& tri : mesh.triangles_) {
            const Eigen::Vector3d& u = mesh.vertices_[tri[0]];
            if ((u - p).cwiseAbs().maxCoeff() > 4) continue;
            nearest = std::min(
                nearest, triangleDistance(p, u, mesh.vertices_[tri[1]], mesh.vertices_[tri[2]]));
          }
          largest = std::max(largest, nearest);
        }
      }
    }
  }
  return largest;
}

double cubeDistance(const Eigen::Vector3d& p) {
  const Eigen::Vector3d outside = (p.cwiseAbs().array() - kHalf).matrix();
  const double inside = std::min(0.0, outside.maxCoeff());
  return std::abs(outside.cwiseMax(0).norm() + inside);
}

template <class Distance>
double largestVertexDistance(const TriangleMesh& mesh, Distance distance) {
  double largest = 0;
  for (const Eigen::Vector3d& v : mesh.vertices_) largest = std::max(largest, distance(v));
  return largest;
}

// The cube's points and their Poisson mesh, made once.
const PointCloud& cube() {
  static const PointCloud points = cubePoints();
  return points;
}
const TriangleMesh& cubeMesh() {
  static const TriangleMesh mesh = poisson(cube());
  return mesh;
}

TEST(RefineMeshVertices, CubeKeepsItsEdgesAndStaysClosed) {
  const PointCloud& points = cube();
  TriangleMesh mesh = cubeMesh();
  ASSERT_TRUE(countMeshEdges(mesh).watertight());
  EXPECT_GT(largestEdgeGap(mesh), 0.3);
  EXPECT_GT(largestVertexDistance(mesh, cubeDistance), 0.3);
  const auto triangles = mesh.triangles_;
  EXPECT_EQ(refineMeshVertices(mesh, points, kRefinement), mesh.vertices_.size());
  EXPECT_LT(largestEdgeGap(mesh), 0.01);
  EXPECT_LT(largestVertexDistance(mesh, cubeDistance), 0.01);
  EXPECT_EQ(mesh.triangles_, triangles);
  EXPECT_TRUE(countMeshEdges(mesh).watertight());
  // The normals follow the moved vertices.
  ASSERT_EQ(mesh.vertex_normals_.size(), mesh.vertices_.size());
  for (const Eigen::Vector3d& n : mesh.vertex_normals_) EXPECT_NEAR(n.norm(), 1, 1e-6);
}

TEST(RefineMeshVertices, SphereKeepsItsRadius) {
  const PointCloud points = spherePoints();
  TriangleMesh mesh = poisson(points);
  const auto sphereDistance = [](const Eigen::Vector3d& p) { return std::abs(p.norm() - kHalf); };
  EXPECT_LT(largestVertexDistance(mesh, sphereDistance), 0.05);
  refineMeshVertices(mesh, points, kRefinement);
  EXPECT_LT(largestVertexDistance(mesh, sphereDistance), 0.15);
}

// The whole step as the model runs it, with the cube's spacing (depth 5, as
// above): the vertices that all went onto a corner (hundreds of triangles of
// the refined cube have two corners in one place) are one vertex, and the
// mesh is closed and as sharp as the refinement made it.
TEST(MakeSurfaceMesh, VerticesOnOneCornerBecomeOneAndTheMeshStaysClosed) {
  ModelScales scales;
  scales.spacing = scales.sampled = scales.fine = 1;
  const SurfaceMesh surface = makeSurfaceMesh(cube(), scales, 0);
  EXPECT_EQ(surface.depth, 5);
  EXPECT_TRUE(surface.closedEdges.watertight());
  // In single precision, as the files hold them.
  const auto corner = [&](const Eigen::Vector3i& t, int k) {
    return Eigen::Vector3f(surface.closed.vertices_[t[k]].cast<float>());
  };
  for (const Eigen::Vector3i& t : surface.closed.triangles_) {
    ASSERT_TRUE(corner(t, 0) != corner(t, 1) && corner(t, 1) != corner(t, 2) &&
                corner(t, 0) != corner(t, 2))
        << "a triangle with two corners at " << corner(t, 0).transpose();
  }
  EXPECT_LT(largestEdgeGap(surface.closed), 0.01);
  EXPECT_EQ(surface.closed.vertex_normals_.size(), surface.closed.vertices_.size());
}

// Without normals there are no planes: nothing moves.
TEST(RefineMeshVertices, WithoutNormalsNothingMoves) {
  const PointCloud& points = cube();
  TriangleMesh mesh = cubeMesh();
  const auto vertices = mesh.vertices_;
  PointCloud bare = points;
  bare.normals_.clear();
  EXPECT_EQ(refineMeshVertices(mesh, bare, kRefinement), 0u);
  EXPECT_EQ(mesh.vertices_, vertices);
  mesh.vertex_normals_.clear();
  EXPECT_EQ(refineMeshVertices(mesh, points, kRefinement), 0u);
  EXPECT_EQ(mesh.vertices_, vertices);
}

}  // namespace
}  // namespace slscan

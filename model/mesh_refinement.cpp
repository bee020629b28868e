#include "model/mesh_refinement.h"

#include <open3d/geometry/KDTreeFlann.h>

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <vector>

namespace slscan {
namespace {

// A neighbour counts when its normal is within this angle of the vertex's:
// Poisson's normal near a box's edge leans up to 75 degrees away from one
// face, while the far side of a thin wall faces the other way.
constexpr double kMaxNormalAngleDeg = 80;
// Fewer neighbours than this fit no plane worth moving to.
constexpr int kMinNeighbours = 6;
// Neighbours searched at most: about what either disc holds.
constexpr int kMaxNeighbours = 64;
// The edge's planes come from every kSparseStride-th point: a disc of
// edgeReach holds about pi * 144 / 8 = 57 of them at the reach surface_mesh
// uses.
constexpr std::size_t kSparseStride = 8;
// An eigenvalue of the normals' matrix below this share of the largest is a
// direction the neighbours do not fix (along an edge, within a face), where
// the vertex stays. Two faces with as many points each give tan^2 of half
// the angle between their normals: faces less than 35 degrees apart count as
// one surface, and so does the rig's cylinder across the edge reach (0.02).
constexpr double kMinEigenShare = 0.1;

struct Quadric {
  Eigen::Matrix3d normals = Eigen::Matrix3d::Zero();  // sum of n n^T
  Eigen::Vector3d offsets = Eigen::Vector3d::Zero();  // sum of n n^T p
  int points = 0;
  void add(const Eigen::Vector3d& point, const Eigen::Vector3d& normal) {
    normals += normal * normal.transpose();
    offsets += normal * normal.dot(point);
    ++points;
  }
};

// The point minimising the sum of squared distances to the neighbours' planes
// in the directions they fix, from vertex in the others; rank: how many
// directions they fix.
Eigen::Vector3d quadricMinimum(const Eigen::Vector3d& vertex, const Quadric& quadric, int& rank) {
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(quadric.normals);
  const Eigen::Vector3d values = solver.eigenvalues();  // ascending
  const Eigen::Vector3d residual = quadric.offsets - quadric.normals * vertex;
  Eigen::Vector3d move = Eigen::Vector3d::Zero();
  rank = 0;
  for (int k = 0; k < 3; ++k) {
    if (values[k] < kMinEigenShare * values[2]) continue;
    const Eigen::Vector3d axis = solver.eigenvectors().col(k);
    move += axis * (axis.dot(residual) / values[k]);
    ++rank;
  }
  return vertex + move;
}

// The median distance from x to the planes of the neighbours facing the
// vertex's way.
double medianResidual(const Eigen::Vector3d& x, const open3d::geometry::PointCloud& points,
                      const std::vector<int>& index, const Eigen::Vector3d& normal,
                      double minCosine) {
  std::vector<double> residuals;
  for (const int i : index) {
    const Eigen::Vector3d& n = points.normals_[i];
    if (n.dot(normal) >= minCosine) residuals.push_back(std::abs(n.dot(x - points.points_[i])));
  }
  if (residuals.empty()) return 0;
  const auto middle = residuals.begin() + static_cast<std::ptrdiff_t>(residuals.size() / 2);
  std::nth_element(residuals.begin(), middle, residuals.end());
  return *middle;
}

}  // namespace

std::size_t refineMeshVertices(open3d::geometry::TriangleMesh& mesh,
                               const open3d::geometry::PointCloud& points,
                               const MeshRefinement& refinement) {
  if (!mesh.HasVertexNormals() || !points.HasNormals() || points.points_.empty()) return 0;
  const auto sparse = points.UniformDownSample(kSparseStride);
  const open3d::geometry::KDTreeFlann tree(points), sparseTree(*sparse);
  const double minCosine = std::cos(kMaxNormalAngleDeg * M_PI / 180);
  std::vector<Eigen::Vector3d> moved = mesh.vertices_;
  std::size_t count = 0;
#pragma omp parallel
  {
    // The search's lists once per thread, not per vertex.
    std::vector<int> index;
    std::vector<double> squared;
#pragma omp for schedule(static) reduction(+ : count)
    for (long long v = 0; v < static_cast<long long>(moved.size()); ++v) {
      const Eigen::Vector3d& vertex = mesh.vertices_[v];
      const Eigen::Vector3d& normal = mesh.vertex_normals_[v];
      Quadric wide, near;
      sparseTree.SearchHybrid(vertex, refinement.edgeReach, kMaxNeighbours, index, squared);
      for (const int i : index) {
        if (sparse->normals_[i].dot(normal) >= minCosine)
          wide.add(sparse->points_[i], sparse->normals_[i]);
      }
      if (wide.points < kMinNeighbours) continue;
      int rank = 0;
      Eigen::Vector3d target = quadricMinimum(vertex, wide, rank);
      const bool edge = rank >= 2 && medianResidual(target, *sparse, index, normal, minCosine) <=
                                         refinement.maxResidual;
      if (!edge) {
        // A smooth surface: a plane through the near points only, as its
        // curvature lifts the planes of the farther ones off it.
        tree.SearchHybrid(vertex, refinement.planeReach, kMaxNeighbours, index, squared);
        for (const int i : index) {
          if (points.normals_[i].dot(normal) >= minCosine)
            near.add(points.points_[i], points.normals_[i]);
        }
        if (near.points < kMinNeighbours) continue;
        target = quadricMinimum(vertex, near, rank);
      }
      if ((target - vertex).norm() > refinement.maxMove) continue;
      moved[v] = target;
      ++count;
    }
  }
  mesh.vertices_ = std::move(moved);
  mesh.ComputeVertexNormals();
  return count;
}

}  // namespace slscan

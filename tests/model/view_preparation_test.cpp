// The parts of preparing a view on clouds whose answer is known: a square
// grid of points (spacing, borders, noise) and a plane seen from a camera
// (what lies in front of it).

#include "model/view_preparation.h"

#include <gtest/gtest.h>

#include <random>

#include "model/model_scales.h"
#include "model/view_depth_map.h"

namespace slscan {
namespace {

// A grid of n x n points, pitch apart, on the plane z = depth facing a camera
// at the origin, normals towards it; noise (standard deviation) along z.
open3d::geometry::PointCloud grid(int n, double pitch, double depth, double noise = 0) {
  open3d::geometry::PointCloud cloud;
  std::mt19937 random(3);
  std::normal_distribution<double> gauss(0, 1);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      cloud.points_.emplace_back((i - n / 2) * pitch, (j - n / 2) * pitch,
                                 depth + noise * gauss(random));
      cloud.normals_.emplace_back(0, 0, -1);
    }
  }
  return cloud;
}

TEST(PointSpacing, IsTheGridsPitchInAnyUnit) {
  EXPECT_NEAR(pointSpacing(grid(100, 0.5, 500)), 0.5, 1e-9);
  EXPECT_NEAR(pointSpacing(grid(100, 0.0005, 0.5)), 0.0005, 1e-12);
  // Duplicates of each point do not make the spacing 0.
  open3d::geometry::PointCloud twice = grid(50, 2, 500);
  twice += grid(50, 2, 500);
  EXPECT_NEAR(pointSpacing(twice), 2, 1e-9);
  EXPECT_EQ(pointSpacing(open3d::geometry::PointCloud()), 0);
}

TEST(DeriveModelScales, FollowTheSpacingAndTheExtent) {
  const ModelScales s = deriveModelScales({0.3, 0.31, 0.29}, {200, 210, 190}, 0);
  EXPECT_EQ(s.spacing, 0.3);
  EXPECT_EQ(s.fine, 0.3);
  EXPECT_NEAR(s.align, 0.9, 1e-12);
  EXPECT_NEAR(s.coarse, 200.0 / 60, 1e-12);  // the extent's share beats 5 spacings
  const ModelScales metres = deriveModelScales({0.0003, 0.00031, 0.00029}, {0.2, 0.21, 0.19}, 0);
  EXPECT_NEAR(metres.coarse, s.coarse / 1000, 1e-15);
  EXPECT_EQ(deriveModelScales({0.3}, {200}, 0.5).fine, 0.5);  // --voxel
  // Views four times as dense are worked at kMaxPointsAcross points across
  // their size: the same voxels as views of that spacing, not finer ones.
  const ModelScales dense = deriveModelScales({0.075}, {200}, 0);
  const ModelScales atLimit = deriveModelScales({200 / kMaxPointsAcross}, {200}, 0);
  EXPECT_EQ(dense.spacing, 0.075);
  EXPECT_EQ(dense.fine, atLimit.fine);
  EXPECT_EQ(dense.align, atLimit.align);
  EXPECT_EQ(dense.coarse, atLimit.coarse);
}

TEST(BorderPoints, AreTheGridsOutermostRowsOnly) {
  const int n = 40;
  const std::vector<bool> border = borderPoints(grid(n, 1, 500));
  int interiorMarked = 0, edgeMissed = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const bool marked = border[i * n + j];
      const int fromEdge = std::min({i, j, n - 1 - i, n - 1 - j});
      if (fromEdge == 0 && !marked) ++edgeMissed;
      // A point two rows in has neighbours on every side within its 16.
      if (fromEdge >= 2 && marked) ++interiorMarked;
    }
  }
  EXPECT_EQ(edgeMissed, 0);
  EXPECT_EQ(interiorMarked, 0);
}

// Preparing shares one neighbour search among the outlier test, the normals
// and the border test; Open3D's own filters, each searching anew, are the
// reference. A bumpy plane with a sparse spray of outliers beside and above
// it: the spray's points lie among the nearest of the plane's points near
// it, whose neighbours the search must take again without them.
TEST(PrepareView, FiltersAsOpen3DsOwnSearchesDo) {
  ViewCloud view;
  std::mt19937 random(5);
  std::uniform_real_distribution<double> uniform(0, 1);
  for (int i = 0; i < 80; ++i) {
    for (int j = 0; j < 80; ++j) {
      const double x = i - 40 + 0.3 * uniform(random), y = j - 40 + 0.3 * uniform(random);
      view.cloud.points_.emplace_back(x, y, 500 + 3 * std::sin(x / 9) * std::cos(y / 7));
    }
  }
  for (int k = 0; k < 400; ++k) {
    view.cloud.points_.emplace_back(30 + 25 * uniform(random), 60 * uniform(random) - 30,
                                    490 + 12 * uniform(random));
  }
  ModelScales scales = deriveModelScales({1}, {110}, 0.5);
  const PreparedView prepared = prepareView(view, scales, false);

  std::shared_ptr<open3d::geometry::PointCloud> reference = view.cloud.VoxelDownSample(scales.fine);
  const std::size_t voxels = reference->points_.size();
  reference = std::get<0>(reference->RemoveStatisticalOutliers(16, 2.5));
  EXPECT_EQ(prepared.outliers, voxels - reference->points_.size());
  EXPECT_GT(prepared.outliers, 200u);  // most of the spray
  reference->EstimateNormals(open3d::geometry::KDTreeSearchParamKNN(16));
  reference->OrientNormalsTowardsCameraLocation(view.cameraCentre);
  reference->NormalizeNormals();
  const std::vector<bool> border = borderPoints(*reference);
  const double minCos = std::cos(kGrazingDeg * 3.14159265358979323846 / 180);
  std::size_t grazing = 0, rims = 0, k = 0, sameNormals = 0;
  for (std::size_t i = 0; i < reference->points_.size(); ++i) {
    const Eigen::Vector3d& p = reference->points_[i];
    if (reference->normals_[i].dot(-p.normalized()) < minCos) {
      ++grazing;
    } else if (border[i]) {
      ++rims;
    } else if (k < prepared.fine->points_.size() && prepared.fine->points_[k] == p) {
      sameNormals += prepared.fine->normals_[k++] == reference->normals_[i] ? 1 : 0;
    }
  }
  EXPECT_EQ(prepared.grazing, grazing);
  EXPECT_EQ(prepared.rims, rims);
  EXPECT_EQ(k, prepared.fine->points_.size());  // the same points, in the same order
  EXPECT_EQ(sameNormals, k);
}

TEST(SurfaceNoise, IsTheNoiseAcrossThePlane) {
  // Against the mean of 8 neighbours, scaled back: within 10 % of sigma.
  EXPECT_NEAR(surfaceNoise(grid(100, 1, 500, 0.02)), 0.02, 0.002);
  EXPECT_NEAR(surfaceNoise(grid(100, 1, 500, 0)), 0, 1e-9);
}

TEST(ViewDepthMap, CountsThePointsInFrontOfWhatTheViewSaw) {
  const ViewDepthMap map(grid(200, 1, 500), Eigen::Vector3d::Zero(), 2.0 / 500);
  const auto at = [](double z) {
    std::vector<Eigen::Vector3d> points;
    for (int i = -20; i <= 20; ++i) points.emplace_back(i * 2.0, 0, z);
    return points;
  };
  EXPECT_EQ(map.conflictShare(at(500.5), 3), 0);  // on the plane, within the margin
  EXPECT_EQ(map.conflictShare(at(450), 3), 1);    // in front: it would have hidden the plane
  EXPECT_EQ(map.conflictShare(at(600), 3), 0);    // behind: hidden by it
  // Beside the plane, where the view saw nothing: not counted.
  EXPECT_EQ(map.conflictShare({Eigen::Vector3d(400, 0, 450)}, 3), 0);
}

TEST(ViewDepthMap, ACellAnswersForTheEightAroundIt) {
  // A plane at depth 100 seen through cells of 0.01 (tangent), four points per cell, with one
  // point nearer (50) in the middle cell; points at depth 75 in the middle of each cell lie in
  // front of the plane and behind the near point, which hides them in the 3 x 3 cells around it.
  const double cell = 0.01;
  open3d::geometry::PointCloud cloud;
  for (int i = -18; i <= 18; ++i) {
    for (int j = -18; j <= 18; ++j) cloud.points_.emplace_back(i * 25 * cell, j * 25 * cell, 100);
  }
  cloud.points_.emplace_back(0, 0, 50);
  const ViewDepthMap map(cloud, Eigen::Vector3d::Zero(), cell);
  int hidden = 0, inFront = 0;
  for (int i = -3; i <= 3; ++i) {
    for (int j = -3; j <= 3; ++j) {
      const bool conflict =
          map.conflictShare({Eigen::Vector3d(i * 75 * cell, j * 75 * cell, 75)}, 3) == 1;
      if (std::max(std::abs(i), std::abs(j)) <= 1) {
        hidden += conflict ? 0 : 1;
      } else {
        inFront += conflict ? 1 : 0;
      }
    }
  }
  EXPECT_EQ(hidden, 9);
  EXPECT_EQ(inFront, 7 * 7 - 9);
}

}  // namespace
}  // namespace slscan

#include "model/view_preparation.h"

#include <open3d/geometry/KDTreeFlann.h>

#include <cmath>

namespace slscan {
namespace {

namespace reg = open3d::pipelines::registration;
using open3d::geometry::KDTreeSearchParamHybrid;
using open3d::geometry::PointCloud;

constexpr double kPi = 3.14159265358979323846;
// Neighbours of the statistical outlier test, and how many standard
// deviations of the mean neighbour distance a point may lie above the mean.
constexpr int kOutlierNeighbours = 16;
constexpr double kOutlierStdRatio = 2.5;
// Neighbours of the normals and the border test: a disc of about 2.3
// spacings, enough to average the noise, small enough to keep box edges sharp.
constexpr int kNeighbours = 16;

void estimateNormalsTowardsCamera(PointCloud& cloud, const Eigen::Vector3d& camera,
                                  bool keepGiven) {
  if (!(keepGiven && cloud.HasNormals())) {
    cloud.EstimateNormals(open3d::geometry::KDTreeSearchParamKNN(kNeighbours));
    cloud.OrientNormalsTowardsCameraLocation(camera);
  }
  cloud.NormalizeNormals();
}

// The points to keep: not grazing, not at a border.
std::vector<std::size_t> keptPoints(const PointCloud& cloud, const Eigen::Vector3d& camera,
                                    PreparedView& counts) {
  const double minCos = std::cos(kGrazingDeg * kPi / 180);
  const std::vector<bool> border = borderPoints(cloud);
  std::vector<std::size_t> kept;
  kept.reserve(cloud.points_.size());
  for (std::size_t i = 0; i < cloud.points_.size(); ++i) {
    const Eigen::Vector3d toCamera = (camera - cloud.points_[i]).normalized();
    if (cloud.normals_[i].dot(toCamera) < minCos) {
      ++counts.grazing;
    } else if (border[i]) {
      ++counts.rims;
    } else {
      kept.push_back(i);
    }
  }
  return kept;
}

// The features with two more rows: the chroma of each point's colour.
void appendChroma(const PointCloud& cloud, reg::Feature& features) {
  const Eigen::Index rows = features.data_.rows();
  features.data_.conservativeResize(rows + 2, Eigen::NoChange);
  for (std::size_t i = 0; i < cloud.points_.size(); ++i) {
    const Eigen::Vector3d& c = cloud.colors_[i];
    const double sum = std::max(c.sum(), 1e-6);  // black: no chroma, but finite
    features.data_(rows, static_cast<Eigen::Index>(i)) = kChromaFeatureWeight * c.x() / sum;
    features.data_(rows + 1, static_cast<Eigen::Index>(i)) = kChromaFeatureWeight * c.y() / sum;
  }
}

}  // namespace

std::vector<bool> borderPoints(const PointCloud& cloud) {
  const open3d::geometry::KDTreeFlann tree(cloud);
  std::vector<bool> border(cloud.points_.size(), false);
#pragma omp parallel for schedule(static)
  for (long long i = 0; i < static_cast<long long>(cloud.points_.size()); ++i) {
    std::vector<int> indices;
    std::vector<double> squared;
    const Eigen::Vector3d& p = cloud.points_[i];
    const int found = tree.SearchKNN(p, kNeighbours, indices, squared);
    if (found < 4) {
      border[i] = true;
      continue;
    }
    Eigen::Vector3d centroid = Eigen::Vector3d::Zero();
    for (int k = 0; k < found; ++k) centroid += cloud.points_[indices[k]];
    Eigen::Vector3d offset = centroid / found - p;
    const Eigen::Vector3d& n = cloud.normals_[i];
    offset -= offset.dot(n) * n;
    // The farthest neighbour bounds the disc the neighbours cover.
    double reach = 0;
    for (int k = 0; k < found; ++k) reach = std::max(reach, squared[k]);
    border[i] = offset.norm() > 0.25 * std::sqrt(reach);
  }
  return border;
}

double surfaceNoise(const PointCloud& cloud) {
  const std::size_t n = cloud.points_.size();
  if (n < 10) return 0;
  const open3d::geometry::KDTreeFlann tree(cloud);
  const std::size_t step = sampleStride(n);
  std::vector<double> residuals;
  std::vector<int> indices;
  std::vector<double> squared;
  for (std::size_t i = 0; i < n; i += step) {
    // Few neighbours, so that a curved surface hardly bends within them.
    const int found = tree.SearchKNN(cloud.points_[i], 9, indices, squared);
    Eigen::Vector3d centroid = Eigen::Vector3d::Zero();
    for (int k = 1; k < found; ++k) centroid += cloud.points_[indices[k]];
    if (found < 4) continue;
    centroid /= found - 1;
    // A point against the mean of 8 others: sqrt(1 + 1/8) of the noise.
    residuals.push_back(std::abs(cloud.normals_[i].dot(cloud.points_[i] - centroid)) / 1.06);
  }
  if (residuals.empty()) return 0;
  const auto middle = residuals.begin() + static_cast<std::ptrdiff_t>(residuals.size() / 2);
  std::nth_element(residuals.begin(), middle, residuals.end());
  return 1.4826 * *middle;  // median absolute deviation of a normal distribution
}

PreparedView prepareView(const ViewCloud& view, const ModelScales& scales, bool withChroma) {
  PreparedView prepared;
  std::shared_ptr<PointCloud> fine = view.cloud.VoxelDownSample(scales.fine);
  const std::size_t beforeOutliers = fine->points_.size();
  fine = std::get<0>(fine->RemoveStatisticalOutliers(kOutlierNeighbours, kOutlierStdRatio));
  prepared.outliers = beforeOutliers - fine->points_.size();
  estimateNormalsTowardsCamera(*fine, view.cameraCentre, view.normalsFromFile);
  const std::vector<std::size_t> kept = keptPoints(*fine, view.cameraCentre, prepared);
  prepared.fine = fine->SelectByIndex(kept);
  prepared.noise = surfaceNoise(*prepared.fine);
  prepared.fineTree = std::make_shared<open3d::geometry::KDTreeFlann>(*prepared.fine);
  prepared.cameraKnown = !view.normalsFromFile;
  if (prepared.cameraKnown) {
    // Of every point the view saw, grazing and rims too: a rim removed leaves
    // only the surface behind it in its cells.
    const double range = (fine->GetCenter() - view.cameraCentre).norm();
    prepared.depthMap = ViewDepthMap(*fine, view.cameraCentre, 2 * scales.sampled / range);
  }

  // Every k-th point, not voxel centroids: a centroid lies off a curved
  // surface and off both faces at an edge, by up to a tenth of a voxel.
  const double share = scales.align / scales.fine;
  prepared.align = *prepared.fine->UniformDownSample(
      std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(share * share))));
  prepared.coarse = *prepared.fine->VoxelDownSample(scales.coarse);
  prepared.coarse.EstimateNormals(KDTreeSearchParamHybrid(2.5 * scales.coarse, 30));
  prepared.coarse.OrientNormalsTowardsCameraLocation(view.cameraCentre);
  prepared.features =
      reg::ComputeFPFHFeature(prepared.coarse, KDTreeSearchParamHybrid(5 * scales.coarse, 100));
  if (withChroma && prepared.coarse.HasColors()) appendChroma(prepared.coarse, *prepared.features);
  return prepared;
}

}  // namespace slscan

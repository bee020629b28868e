#include "model/view_preparation.h"

#include <omp.h>
#include <open3d/geometry/KDTreeFlann.h>
#include <open3d/utility/Eigen.h>

#include <algorithm>
#include <cmath>

namespace slscan {
namespace {

namespace reg = open3d::pipelines::registration;
using open3d::geometry::KDTreeSearchParamHybrid;
using open3d::geometry::PointCloud;

constexpr double kPi = 3.14159265358979323846;
// How many standard deviations of the mean neighbour distance a point may lie
// above the mean (the statistical outlier test).
constexpr double kOutlierStdRatio = 2.5;
// Neighbours of the outlier test, the normals and the border test: a disc of
// about 2.3 spacings, enough to average the noise, small enough to keep box
// edges sharp.
constexpr int kNeighbours = 16;

// Runs body(begin, end) over [0, n) in chunks. Within a parallel region (the
// views prepared side by side) as tasks, which the threads that the views
// leave idle take: the largest view no longer bounds the step alone.
template <class Body>
void forChunks(std::size_t n, const Body& body) {
  constexpr std::size_t kChunk = 8192;
  const long long chunks = static_cast<long long>((n + kChunk - 1) / kChunk);
  const auto chunk = [&](long long c) {
    const std::size_t begin = static_cast<std::size_t>(c) * kChunk;
    body(begin, std::min(n, begin + kChunk));
  };
  if (omp_in_parallel()) {
#pragma omp taskloop grainsize(1)
    for (long long c = 0; c < chunks; ++c) chunk(c);
  } else {
#pragma omp parallel for schedule(dynamic)
    for (long long c = 0; c < chunks; ++c) chunk(c);
  }
}

// Each point's nearest neighbours in its cloud, itself first: kNeighbours
// slots per point, the first count[i] of them filled. One search per point
// serves the outlier test, the normals and the border test; each built its
// own tree and searched again, three fifths of preparing a view.
struct Neighbours {
  std::vector<int> indices;
  std::vector<int> count;
  const int* of(std::size_t i) const { return indices.data() + i * kNeighbours; }
  int* of(std::size_t i) { return indices.data() + i * kNeighbours; }
};

Neighbours searchNeighbours(const PointCloud& cloud, const open3d::geometry::KDTreeFlann& tree,
                            std::vector<double>& meanDistances) {
  const std::size_t n = cloud.points_.size();
  Neighbours found;
  found.indices.assign(n * kNeighbours, -1);
  found.count.assign(n, 0);
  meanDistances.assign(n, -1);
  forChunks(n, [&](std::size_t begin, std::size_t end) {
    std::vector<int> indices;
    std::vector<double> squared;
    for (std::size_t i = begin; i < end; ++i) {
      const int k = tree.SearchKNN(cloud.points_[i], kNeighbours, indices, squared);
      std::copy(indices.begin(), indices.begin() + k, found.of(i));
      found.count[i] = k;
      double sum = 0;
      for (int j = 0; j < k; ++j) sum += std::sqrt(squared[j]);
      if (k > 0) meanDistances[i] = sum / k;
    }
  });
  return found;
}

// Open3D's statistical outlier test on the mean distances to the kNeighbours
// nearest (the point itself among them): kept are the points within kOutlierStdRatio
// standard deviations above the mean; a point that only meets copies of
// itself (distance 0) is not.
std::vector<bool> statisticalInliers(const std::vector<double>& meanDistances) {
  double sum = 0;
  std::size_t valid = 0;
  for (double d : meanDistances) {
    if (d >= 0) ++valid;
    if (d > 0) sum += d;
  }
  std::vector<bool> kept(meanDistances.size(), false);
  if (valid < 2) return kept;
  const double mean = sum / valid;
  double squares = 0;
  for (double d : meanDistances) {
    if (d > 0) squares += (d - mean) * (d - mean);
  }
  const double threshold = mean + kOutlierStdRatio * std::sqrt(squares / (valid - 1));
  for (std::size_t i = 0; i < kept.size(); ++i) {
    kept[i] = meanDistances[i] > 0 && meanDistances[i] < threshold;
  }
  return kept;
}

// The neighbours among the kept points, numbered as in the kept cloud, in
// place: a point's nearest kept ones are the kept ones of its nearest, in
// order. The few that lost some to the outliers search again, farther.
void keepNeighbours(const PointCloud& cloud, const open3d::geometry::KDTreeFlann& tree,
                    const std::vector<bool>& kept, Neighbours& neighbours) {
  std::vector<int> renumbered(kept.size(), -1);
  int keptCount = 0;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i]) renumbered[i] = keptCount++;
  }
  std::vector<int> farther;
  std::vector<double> squared;
  std::vector<int> from;
  // Row renumbered[i] <= i: each row is read before it is written over.
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (!kept[i]) continue;
    from.assign(neighbours.of(i), neighbours.of(i) + neighbours.count[i]);
    int* to = neighbours.of(renumbered[i]);
    int& count = neighbours.count[renumbered[i]];
    // A cluster of outliers may hide many of them: farther until enough.
    for (int k = kNeighbours;;) {
      count = 0;
      for (std::size_t j = 0; j < from.size() && count < kNeighbours; ++j) {
        if (kept[from[j]]) to[count++] = renumbered[from[j]];
      }
      if (count == kNeighbours || static_cast<int>(from.size()) < k) break;
      k *= 4;
      tree.SearchKNN(cloud.points_[i], k, farther, squared);
      from = farther;
    }
  }
  neighbours.indices.resize(static_cast<std::size_t>(keptCount) * kNeighbours);
  neighbours.count.resize(keptCount);
}

// Normals from each point's neighbours, as Open3D estimates them from a
// search of its own (covariance of the neighbours, the point with them):
// given the covariances, its EstimateNormals takes them and searches nothing
// (the search parameter is unused).
void estimateNormals(PointCloud& cloud, const Neighbours& neighbours) {
  const std::size_t n = cloud.points_.size();
  cloud.covariances_.assign(n, Eigen::Matrix3d::Identity());
  forChunks(n, [&](std::size_t begin, std::size_t end) {
    std::vector<int> indices;
    for (std::size_t i = begin; i < end; ++i) {
      if (neighbours.count[i] < 3) continue;
      indices.assign(neighbours.of(i), neighbours.of(i) + neighbours.count[i]);
      cloud.covariances_[i] = open3d::utility::ComputeCovariance(cloud.points_, indices);
    }
  });
  cloud.EstimateNormals(open3d::geometry::KDTreeSearchParamKNN(kNeighbours));
  cloud.covariances_.clear();
}

void estimateNormalsTowardsCamera(PointCloud& cloud, const Neighbours& neighbours,
                                  const Eigen::Vector3d& camera, bool keepGiven) {
  if (!(keepGiven && cloud.HasNormals())) {
    estimateNormals(cloud, neighbours);
    cloud.OrientNormalsTowardsCameraLocation(camera);
  }
  cloud.NormalizeNormals();
}

std::vector<bool> borderPoints(const PointCloud& cloud, const Neighbours& neighbours) {
  std::vector<bool> border(cloud.points_.size(), false);
  for (std::size_t i = 0; i < cloud.points_.size(); ++i) {
    const int found = neighbours.count[i];
    if (found < 4) {
      border[i] = true;
      continue;
    }
    const Eigen::Vector3d& p = cloud.points_[i];
    const int* indices = neighbours.of(i);
    Eigen::Vector3d centroid = Eigen::Vector3d::Zero();
    // The farthest neighbour bounds the disc the neighbours cover.
    double reach = 0;
    for (int k = 0; k < found; ++k) {
      centroid += cloud.points_[indices[k]];
      reach = std::max(reach, (cloud.points_[indices[k]] - p).squaredNorm());
    }
    Eigen::Vector3d offset = centroid / found - p;
    const Eigen::Vector3d& n = cloud.normals_[i];
    offset -= offset.dot(n) * n;
    border[i] = offset.norm() > 0.25 * std::sqrt(reach);
  }
  return border;
}

// The points to keep: not grazing, not at a border.
std::vector<std::size_t> keptPoints(const PointCloud& cloud, const Neighbours& neighbours,
                                    const Eigen::Vector3d& camera, PreparedView& counts) {
  const double minCos = std::cos(kGrazingDeg * kPi / 180);
  const std::vector<bool> border = borderPoints(cloud, neighbours);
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

double surfaceNoise(const PointCloud& cloud, const open3d::geometry::KDTreeFlann& tree) {
  const std::size_t n = cloud.points_.size();
  if (n < 10) return 0;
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
  std::vector<double> meanDistances;
  return borderPoints(cloud, searchNeighbours(cloud, tree, meanDistances));
}

double surfaceNoise(const PointCloud& cloud) {
  if (cloud.points_.size() < 10) return 0;
  return surfaceNoise(cloud, open3d::geometry::KDTreeFlann(cloud));
}

PreparedView prepareView(const ViewCloud& view, const ModelScales& scales, bool withChroma) {
  PreparedView prepared;
  std::shared_ptr<PointCloud> fine = view.cloud.VoxelDownSample(scales.fine);
  Neighbours neighbours;
  {
    const open3d::geometry::KDTreeFlann tree(*fine);
    std::vector<double> meanDistances;
    neighbours = searchNeighbours(*fine, tree, meanDistances);
    const std::vector<bool> inliers = statisticalInliers(meanDistances);
    keepNeighbours(*fine, tree, inliers, neighbours);
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < inliers.size(); ++i) {
      if (inliers[i]) kept.push_back(i);
    }
    prepared.outliers = fine->points_.size() - kept.size();
    fine = fine->SelectByIndex(kept);
  }
  estimateNormalsTowardsCamera(*fine, neighbours, view.cameraCentre, view.normalsFromFile);
  const std::vector<std::size_t> kept = keptPoints(*fine, neighbours, view.cameraCentre, prepared);
  prepared.fine = fine->SelectByIndex(kept);
  const auto fineTree = std::make_shared<open3d::geometry::KDTreeFlann>(*prepared.fine);
  prepared.noise = surfaceNoise(*prepared.fine, *fineTree);
  prepared.fineTree = fineTree;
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

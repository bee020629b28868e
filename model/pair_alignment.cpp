#include "model/pair_alignment.h"

#include <open3d/pipelines/registration/CorrespondenceChecker.h>
#include <open3d/pipelines/registration/Registration.h>
#include <open3d/pipelines/registration/RobustKernel.h>
#include <open3d/pipelines/registration/TransformationEstimation.h>

#include <algorithm>
#include <cmath>

namespace slscan {
namespace {

namespace reg = open3d::pipelines::registration;
using open3d::geometry::KDTreeFlann;
using open3d::geometry::PointCloud;

// The source points moved by pose, and their nearest target points within
// maxDistance.
reg::CorrespondenceSet nearestPoints(const PointCloud& moved, const KDTreeFlann& targetTree,
                                     double maxDistance) {
  reg::CorrespondenceSet pairs;
  pairs.reserve(moved.points_.size());
  std::vector<int> index;
  std::vector<double> squared;
  // Most points lie near the target: within a small radius the search lists
  // a few points, not the hundred within the distance, and the nearest of
  // them is the nearest of all.
  const double near = maxDistance / 4;
  for (std::size_t i = 0; i < moved.points_.size(); ++i) {
    // A radius search, bounded by the distance: Open3D's hybrid search is a
    // nearest-neighbour search cut afterwards, which from a point far from
    // the target visits much of the tree.
    if (targetTree.SearchRadius(moved.points_[i], near, index, squared) < 1 &&
        targetTree.SearchRadius(moved.points_[i], maxDistance, index, squared) < 1) {
      continue;
    }
    const auto nearest = std::min_element(squared.begin(), squared.end());
    pairs.emplace_back(static_cast<int>(i), index[nearest - squared.begin()]);
  }
  return pairs;
}

// The same for the source points of earlier pairs only, which lie near the
// target: their nearest neighbour is found at once, with no list of every
// point within the distance.
reg::CorrespondenceSet nearestPointsAgain(const PointCloud& moved, const KDTreeFlann& targetTree,
                                          double maxDistance,
                                          const reg::CorrespondenceSet& earlier) {
  reg::CorrespondenceSet pairs;
  pairs.reserve(earlier.size());
  std::vector<int> index(1);
  std::vector<double> squared(1);
  for (const Eigen::Vector2i& c : earlier) {
    if (targetTree.SearchKNN(moved.points_[c[0]], 1, index, squared) == 1 &&
        squared[0] <= maxDistance * maxDistance) {
      pairs.emplace_back(c[0], index[0]);
    }
  }
  return pairs;
}

PointCloud moved(const PointCloud& cloud, const Eigen::Matrix4d& pose) {
  PointCloud copy;
  copy.points_ = cloud.points_;
  copy.Transform(pose);
  return copy;
}

// ICP searches every source point for a target point at every this many
// steps.
constexpr int kFullSearchEvery = 5;

// Point-to-plane ICP against a target whose tree is built once: Open3D's
// RegistrationICP rebuilds it at every call, which costs more than the
// iterations on a million points.
Eigen::Matrix4d pointToPlane(const PointCloud& source, const PointCloud& target,
                             const KDTreeFlann& targetTree, double maxDistance, double kernel,
                             Eigen::Matrix4d pose, int iterations, double stopTranslation) {
  const reg::TransformationEstimationPointToPlane estimation(
      std::make_shared<reg::TukeyLoss>(kernel));
  reg::CorrespondenceSet pairs;
  for (int i = 0; i < iterations; ++i) {
    const PointCloud current = moved(source, pose);
    // Between full searches, which let points that the steps bring near the
    // target in, only the points of the last pairs: the steps are small.
    pairs = i % kFullSearchEvery == 0 ? nearestPoints(current, targetTree, maxDistance)
                                      : nearestPointsAgain(current, targetTree, maxDistance, pairs);
    if (pairs.size() < 6) break;
    const Eigen::Matrix4d step = estimation.ComputeTransformation(current, target, pairs);
    pose = step * pose;
    if (step.topRightCorner<3, 1>().norm() < stopTranslation &&
        std::acos(std::min(1.0, (step.topLeftCorner<3, 3>().trace() - 1) / 2)) < 1e-6) {
      break;
    }
  }
  return pose;
}

// The information matrix of point-to-plane alignment at these
// correspondences, as Open3D's GetInformationMatrixFromPointClouds makes it.
Eigen::Matrix<double, 6, 6> informationOf(const PointCloud& target,
                                          const reg::CorrespondenceSet& pairs) {
  Eigen::Matrix<double, 6, 6> information = Eigen::Matrix<double, 6, 6>::Zero();
  for (const Eigen::Vector2i& c : pairs) {
    const Eigen::Vector3d& t = target.points_[c[1]];
    Eigen::Matrix<double, 6, 3> g;
    g << 0, -t.z(), t.y(), t.z(), 0, -t.x(), -t.y(), t.x(), 0, 1, 0, 0, 0, 1, 0, 0, 0, 1;
    information.noalias() += g * g.transpose();
  }
  return information;
}

std::vector<Eigen::Vector3d> movedPoints(const PointCloud& cloud, const Eigen::Matrix4d& pose) {
  return moved(cloud, pose).points_;
}

// Refuses RANSAC's hypotheses that put a good share of either view's coarse
// points in front of what the other view saw: planes matched to the wrong
// planes would otherwise win by their many inliers.
class FreeSpaceChecker : public reg::CorrespondenceChecker {
 public:
  FreeSpaceChecker(const PreparedView& source, const PreparedView& target, double margin)
      : reg::CorrespondenceChecker(false), source_(source), target_(target), margin_(margin) {}

  bool Check(const PointCloud&, const PointCloud&, const reg::CorrespondenceSet&,
             const Eigen::Matrix4d& sourceToTarget) const override {
    return target_.depthMap.conflictShare(movedPoints(source_.coarse, sourceToTarget), margin_) <=
               kMaxGuessConflict &&
           source_.depthMap.conflictShare(movedPoints(target_.coarse, sourceToTarget.inverse()),
                                          margin_) <= kMaxGuessConflict;
  }

 private:
  // Loose: the hypothesis rests on three coarse points and is a voxel or
  // more off.
  static constexpr double kMaxGuessConflict = 2 * kMaxConflict;
  const PreparedView& source_;
  const PreparedView& target_;
  double margin_;
};

}  // namespace

bool isOverlapping(const PairAlignment& pair) {
  return pair.overlap >= kMinOverlap && pair.conflict <= kMaxConflict;
}

double surfaceTolerance(const PreparedView& source, const PreparedView& target,
                        const ModelScales& scales) {
  return std::max(3 * std::hypot(source.noise, target.noise), scales.sampled / 50);
}

Eigen::Matrix4d guessAlignment(const PreparedView& source, const PreparedView& target,
                               const ModelScales& scales) {
  const double distance = 1.5 * scales.coarse;
  const reg::CorrespondenceCheckerBasedOnEdgeLength edges(0.9);
  const reg::CorrespondenceCheckerBasedOnDistance near(distance);
  const FreeSpaceChecker freeSpace(source, target, scales.coarse + 3 * scales.sampled);
  std::vector<std::reference_wrapper<const reg::CorrespondenceChecker>> checkers = {edges, near};
  if (source.cameraKnown && target.cameraKnown) checkers.push_back(freeSpace);
  // Fast global registration (also in Open3D) found the right guess for half
  // the neighbouring synthetic views that RANSAC found.
  const reg::RegistrationResult guess = reg::RegistrationRANSACBasedOnFeatureMatching(
      source.coarse, target.coarse, *source.features, *target.features, true, distance,
      reg::TransformationEstimationPointToPoint(false), 3, checkers,
      reg::RANSACConvergenceCriteria(100000, 0.999));
  const reg::TransformationEstimationPointToPlane estimation(
      std::make_shared<reg::TukeyLoss>(scales.coarse));
  return reg::RegistrationICP(source.coarse, target.coarse, 2 * scales.coarse,
                              guess.transformation_, estimation,
                              reg::ICPConvergenceCriteria(1e-6, 1e-6, 30))
      .transformation_;
}

bool worthRefining(const PreparedView& source, const PreparedView& target,
                   const Eigen::Matrix4d& guess, const ModelScales& scales) {
  // Loose, since the guess is a coarse voxel's fraction off: only pairs that
  // cannot become edges are skipped.
  const double overlap =
      reg::EvaluateRegistration(source.coarse, target.coarse, scales.coarse / 2, guess).fitness_;
  if (overlap < kMinOverlap / 2) return false;
  if (!source.cameraKnown || !target.cameraKnown) return true;
  const double margin = scales.coarse / 2 + 3 * scales.sampled;
  return target.depthMap.conflictShare(movedPoints(source.coarse, guess), margin) <=
         3 * kMaxConflict;
}

PairAlignment refineAlignment(const PreparedView& source, const PreparedView& target,
                              const Eigen::Matrix4d& init, const ModelScales& scales) {
  // Steps this small are far below what the poses need: the steps shrink by
  // a constant ratio near the end, and what they would still add is a few
  // thousandths of the spacing and of a degree.
  const double stop = scales.sampled * 1e-3;
  // The coarse points first, a tenth of the align points: near enough for the
  // align points to converge in a few steps. Their centroids lie off curved
  // surfaces by up to a tenth of a coarse voxel, which the kernel of one
  // spacing mostly ignores.
  Eigen::Matrix4d pose = pointToPlane(source.coarse, *target.fine, *target.fineTree,
                                      2 * scales.align, scales.sampled, init, 30, stop);
  PairAlignment pair;
  pair.sourceToTarget = pose;
  measureAlignment(source, target, scales, pair);
  // A wrong fit shows already here, by points in front of the other view.
  if (pair.overlap < kMinOverlap / 2 || pair.conflict > 2 * kMaxConflict) return pair;
  // At the noise's width the kernel no longer counts rims and points across
  // box edges, whose residuals are far larger.
  const double tolerance = surfaceTolerance(source, target, scales);
  pair.sourceToTarget = pointToPlane(source.align, *target.fine, *target.fineTree, scales.align,
                                     tolerance, pose, 30, stop);
  measureAlignment(source, target, scales, pair);
  return pair;
}

PairAlignment alignPair(const PreparedView& source, const PreparedView& target,
                        const ModelScales& scales) {
  PairAlignment best;
  for (int attempt = 0; attempt < kGuessAttempts; ++attempt) {
    const Eigen::Matrix4d guess = guessAlignment(source, target, scales);
    if (!worthRefining(source, target, guess, scales)) continue;
    const PairAlignment pair = refineAlignment(source, target, guess, scales);
    if (isOverlapping(pair)) return pair;
    if (pair.conflict <= kMaxConflict && pair.overlap > best.overlap) best = pair;
  }
  return best;
}

void measureAlignment(const PreparedView& source, const PreparedView& target,
                      const ModelScales& scales, PairAlignment& pair, bool withConflict) {
  pair.tolerance = surfaceTolerance(source, target, scales);
  const PointCloud current = moved(source.align, pair.sourceToTarget);
  reg::CorrespondenceSet pairs = nearestPoints(current, *target.fineTree, scales.align);
  double sum = 0;
  reg::CorrespondenceSet inliers;
  for (const Eigen::Vector2i& c : pairs) {
    const double r =
        (current.points_[c[0]] - target.fine->points_[c[1]]).dot(target.fine->normals_[c[1]]);
    if (std::abs(r) > pair.tolerance) continue;
    sum += r * r;
    inliers.push_back(c);
  }
  pair.overlap =
      source.align.points_.empty()
          ? 0
          : static_cast<double>(inliers.size()) / static_cast<double>(source.align.points_.size());
  pair.rms = inliers.empty() ? 0 : std::sqrt(sum / static_cast<double>(inliers.size()));
  pair.information = informationOf(*target.fine, inliers);
  pair.conflict = 0;
  if (withConflict && source.cameraKnown && target.cameraKnown) {
    const double margin = 3 * scales.sampled + pair.tolerance;
    pair.conflict = std::max(target.depthMap.conflictShare(current.points_, margin),
                             source.depthMap.conflictShare(
                                 movedPoints(target.align, pair.sourceToTarget.inverse()), margin));
  }
}

}  // namespace slscan

#include "model/pair_alignment.h"

#include <open3d/geometry/KDTreeFlann.h>
#include <open3d/pipelines/registration/CorrespondenceChecker.h>
#include <open3d/pipelines/registration/Registration.h>
#include <open3d/pipelines/registration/RobustKernel.h>
#include <open3d/pipelines/registration/TransformationEstimation.h>

#include <cmath>

namespace slscan {
namespace {

namespace reg = open3d::pipelines::registration;
using open3d::geometry::PointCloud;

reg::RegistrationResult pointToPlane(const PointCloud& source, const PointCloud& target,
                                     double distance, double kernel, const Eigen::Matrix4d& init,
                                     int iterations) {
  const reg::TransformationEstimationPointToPlane estimation(
      std::make_shared<reg::TukeyLoss>(kernel));
  return reg::RegistrationICP(source, target, distance, init, estimation,
                              reg::ICPConvergenceCriteria(1e-7, 1e-7, iterations));
}

}  // namespace

double inlierDistance(const ModelScales& scales) { return scales.align; }

double surfaceTolerance(const PreparedView& source, const PreparedView& target,
                        const ModelScales& scales) {
  return std::max(3 * std::hypot(source.noise, target.noise), scales.spacing / 50);
}

Eigen::Matrix4d guessAlignment(const PreparedView& source, const PreparedView& target,
                               const ModelScales& scales) {
  const double distance = 1.5 * scales.coarse;
  const reg::CorrespondenceCheckerBasedOnEdgeLength edges(0.9);
  const reg::CorrespondenceCheckerBasedOnDistance near(distance);
  const reg::RegistrationResult guess = reg::RegistrationRANSACBasedOnFeatureMatching(
      source.coarse, target.coarse, *source.features, *target.features, true, distance,
      reg::TransformationEstimationPointToPoint(false), 3, {edges, near},
      reg::RANSACConvergenceCriteria(100000, 0.999));
  return pointToPlane(source.coarse, target.coarse, 2 * scales.coarse, scales.coarse,
                      guess.transformation_, 30)
      .transformation_;
}

PairAlignment refineAlignment(const PreparedView& source, const PreparedView& target,
                              const Eigen::Matrix4d& init, const ModelScales& scales) {
  Eigen::Matrix4d pose =
      pointToPlane(source.coarse, target.coarse, 1.5 * scales.coarse, scales.coarse, init, 30)
          .transformation_;
  pose = pointToPlane(source.align, target.fine, scales.coarse, scales.coarse / 2, pose, 30)
             .transformation_;
  pose = pointToPlane(source.align, target.fine, 2 * scales.align, scales.spacing, pose, 30)
             .transformation_;
  // The kernel's width at the noise: rims and points across box edges, whose
  // residuals are far larger, no longer count.
  const double tolerance = surfaceTolerance(source, target, scales);
  pose = pointToPlane(source.align, target.fine, scales.align, tolerance, pose, 50)
             .transformation_;
  PairAlignment pair;
  pair.sourceToTarget = pose;
  measureAlignment(source, target, scales, pair);
  return pair;
}

void measureAlignment(const PreparedView& source, const PreparedView& target,
                      const ModelScales& scales, PairAlignment& pair) {
  const double distance = inlierDistance(scales);
  const reg::RegistrationResult result =
      reg::EvaluateRegistration(source.align, target.fine, distance, pair.sourceToTarget);
  pair.tolerance = surfaceTolerance(source, target, scales);
  double sum = 0;
  std::size_t inliers = 0;
  for (const Eigen::Vector2i& c : result.correspondence_set_) {
    const Eigen::Vector3d p =
        (pair.sourceToTarget * source.align.points_[c[0]].homogeneous()).head<3>();
    const double r = (p - target.fine.points_[c[1]]).dot(target.fine.normals_[c[1]]);
    if (std::abs(r) > pair.tolerance) continue;
    sum += r * r;
    ++inliers;
  }
  pair.overlap = source.align.points_.empty()
                     ? 0
                     : static_cast<double>(inliers) / source.align.points_.size();
  pair.rms = inliers == 0 ? 0 : std::sqrt(sum / static_cast<double>(inliers));
  pair.information = reg::GetInformationMatrixFromPointClouds(source.align, target.fine, distance,
                                                              pair.sourceToTarget);
}

}  // namespace slscan

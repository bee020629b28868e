#include "calibration/board_flatness.h"

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>

namespace slscan {

namespace {

// Rays through pixels as unit directions from the device's centre, in the
// device's frame.
std::vector<cv::Vec3d> rays(const std::vector<cv::Point2f>& pixels, const DeviceCalibration& d) {
  std::vector<cv::Point2f> normalized;
  cv::undistortPoints(pixels, normalized, d.cameraMatrix, d.distortion);
  std::vector<cv::Vec3d> directions;
  for (const cv::Point2f& p : normalized)
    directions.push_back(cv::normalize(cv::Vec3d(p.x, p.y, 1)));
  return directions;
}

}  // namespace

double boardFlatnessMm(const CalibrationView& view, const StereoCalibration& calibration) {
  const int count = static_cast<int>(view.checkCamPixels.size());
  if (count < kMinFlatnessPoints || view.checkProjPixels.size() != view.checkCamPixels.size()) {
    return -1;
  }
  const std::vector<cv::Vec3d> camRays = rays(view.checkCamPixels, calibration.camera);
  const std::vector<cv::Vec3d> projRays = rays(view.checkProjPixels, calibration.projector);
  // X_proj = R X_cam + T: the projector's centre is -R^T T, its rays R^T d.
  const cv::Matx33d r(calibration.rotation);
  const cv::Vec3d t(calibration.translation);
  const cv::Vec3d projCentre = -(r.t() * t);
  cv::Mat points(count, 3, CV_64F);
  for (int i = 0; i < count; ++i) {
    const cv::Vec3d u = camRays[i];
    const cv::Vec3d v = r.t() * projRays[i];
    // Closest approach of s u (the camera's centre is 0) and p + q v (Sunday's
    // formulas with w = 0 - p).
    const cv::Vec3d w = -projCentre;
    const double b = u.dot(v);
    const double d = u.dot(w);
    const double e = v.dot(w);
    const double denominator = 1 - b * b;
    if (denominator < 1e-12) return -1;  // parallel rays: no point
    const double s = (b * e - d) / denominator;
    const double q = (e - b * d) / denominator;
    const cv::Vec3d midpoint = 0.5 * (s * u + (projCentre + q * v));
    for (int k = 0; k < 3; ++k) points.at<double>(i, k) = midpoint[k];
  }
  cv::PCA plane(points, cv::noArray(), cv::PCA::DATA_AS_ROW);
  // The smallest principal value is the mean squared distance from the plane.
  return std::sqrt(std::max(0.0, plane.eigenvalues.at<double>(2)));
}

double medianBoardFlatnessMm(const std::vector<CalibrationView>& views,
                             const StereoCalibration& calibration) {
  std::vector<double> figures;
  for (int i : calibration.usedViews) {
    const double f = boardFlatnessMm(views[i], calibration);
    if (f >= 0) figures.push_back(f);
  }
  if (figures.empty()) return -1;
  std::nth_element(figures.begin(), figures.begin() + figures.size() / 2, figures.end());
  return figures[figures.size() / 2];
}

}  // namespace slscan

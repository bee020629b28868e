/*
 * Measures how far an estimated calibration lies from the known truth of the virtual rig.
 * readCalibrationFiles fills a VirtualRig from the text files, compareCalibration sets it against
 * the true one, and formatComparison turns the result into named fields. The comparison works in
 * two ways: parameter by parameter, and by triangulating sample points with the estimate and
 * measuring their distance from the true surface points. The second shows what the parameter
 * errors amount to together, in mm.
 */
#include "simulation/calibration_comparison.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "simulation/evaluation.h"

namespace slscan {

namespace {

// Exactly count finite numbers, separated by white space, each rounded to
// single precision as task 2 reads them.
std::string readNumbers(const std::string& path, std::size_t count, std::vector<double>* numbers) {
  std::ifstream file(path);
  if (!file) return path + ": it cannot be opened";
  std::ostringstream content;
  content << file.rdbuf();
  std::istringstream words(content.str());
  std::vector<double> read;
  std::string word;
  while (words >> word) {
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old value would
    // condemn a good number.
    errno = 0;
    const double value = std::strtod(word.c_str(), &end);
    const float single = static_cast<float>(value);
    // The three tests catch different faults: left-over characters as in "12abc", values outside
    // the range of a double, and "nan", "inf" or a number such as 1e39 that fits a double but not
    // a float.
    if (*end != '\0' || errno != 0 || !std::isfinite(single)) {
      return path + ": \"" + word + "\" is not a finite number";
    }
    read.push_back(single);
  }
  // Too many numbers are refused like too few, and *numbers is left as it was on either failure.
  if (read.size() != count) {
    return path + ": it holds " + std::to_string(read.size()) + " numbers, not " +
           std::to_string(count);
  }
  *numbers = std::move(read);
  return "";
}

// m is a 3 x 3 matrix row by row: fx and cx stand in the first row, fy and cy in the second. The
// other elements, such as the skew m[1], are not used.
void setIntrinsics(const std::vector<double>& m, PinholeLens* lens) {
  lens->fx = m[0], lens->cx = m[2], lens->fy = m[4], lens->cy = m[5];
}

// The file order is OpenCV's, with k3 last, after the two tangential terms.
void setDistortion(const std::vector<double>& d, PinholeLens* lens) {
  lens->k1 = d[0], lens->k2 = d[1], lens->p1 = d[2], lens->p2 = d[3], lens->k3 = d[4];
}

// Keeps the sign of error when truth is positive: 10 px too much on a focal length of 1000 px
// gives 1, 10 px too little gives -1. truth must not be 0.
double percentOf(double error, double truth) { return 100 * error / truth; }

}  // namespace

// Reading stops at the first file that fails, and its text is returned. *estimate is written only
// after all files have been read and the focal lengths checked, so a failure leaves it untouched.
// The image sizes of its lenses are not in the files and stay as the caller set them.
std::string readCalibrationFiles(const std::string& folder, VirtualRig* estimate) {
  std::vector<double> camMatrix, camDistortion, projMatrix, rotation, translation, projDistortion;
  const std::string base = folder + "/";
  std::string error = readNumbers(base + "cam_matrix.txt", 9, &camMatrix);
  if (error.empty()) error = readNumbers(base + "cam_distortion.txt", 5, &camDistortion);
  if (error.empty()) error = readNumbers(base + "proj_matrix.txt", 9, &projMatrix);
  if (error.empty()) error = readNumbers(base + "proj_rotation_matrix.txt", 9, &rotation);
  if (error.empty()) error = readNumbers(base + "proj_trans_vectror.txt", 3, &translation);
  if (error.empty()) {
    const std::string path = base + "proj_distortion.txt";
    // This file may be absent, and the camera's distortion then stands in for the projector's. One
    // that opens but holds bad numbers is still an error, not a reason to fall back.
    if (std::ifstream(path)) {
      error = readNumbers(path, 5, &projDistortion);
    } else {
      projDistortion = camDistortion;
    }
  }
  if (!error.empty()) return error;
  if (!(camMatrix[0] > 0 && camMatrix[4] > 0))
    return base + "cam_matrix.txt: fx and fy must be positive";
  if (!(projMatrix[0] > 0 && projMatrix[4] > 0)) {
    return base + "proj_matrix.txt: fx and fy must be positive";
  }
  setIntrinsics(camMatrix, &estimate->camera);
  setDistortion(camDistortion, &estimate->camera);
  setIntrinsics(projMatrix, &estimate->projector);
  setDistortion(projDistortion, &estimate->projector);
  estimate->rotation = cv::Matx33d(rotation.data());
  estimate->translation = cv::Vec3d(translation.data());
  return "";
}

// The directions need not have unit length, since a and c carry their squares. They must not be
// parallel, which makes den 0. Example: a ray from (0, 0, 0) along (0, 0, 1) and one from (1, 0,
// 0) along (-1, 0, 1) give a = 1, b = 1, c = 2, d = 0, e = 1, so den, s and t are all 1 and both
// rays meet at (0, 0, 1).
cv::Vec3d midpointOfRays(const cv::Vec3d& origin1, const cv::Vec3d& direction1,
                         const cv::Vec3d& origin2, const cv::Vec3d& direction2) {
  // Minimise |o1 + s d1 - o2 - t d2|: two linear equations in s and t.
  const cv::Vec3d w = origin1 - origin2;
  const double a = direction1.dot(direction1), b = direction1.dot(direction2);
  const double c = direction2.dot(direction2), d = direction1.dot(w), e = direction2.dot(w);
  const double den = a * c - b * b;
  const double s = (b * e - c * d) / den;
  const double t = (a * e - b * d) / den;
  return 0.5 * ((origin1 + s * direction1) + (origin2 + t * direction2));
}

// Differences are estimate minus truth, so a positive one means the estimate is too large.
// gridStep is the distance between sample pixels in both directions and must be at least 1.
CalibrationComparison compareCalibration(const VirtualRig& truth, const VirtualRig& estimate,
                                         int gridStep) {
  CalibrationComparison result;
  const PinholeLens &tc = truth.camera, &ec = estimate.camera;
  const PinholeLens &tp = truth.projector, &ep = estimate.projector;
  result.cameraFx = ec.fx - tc.fx, result.cameraFy = ec.fy - tc.fy;
  result.cameraCx = ec.cx - tc.cx, result.cameraCy = ec.cy - tc.cy;
  result.cameraFxPercent = percentOf(result.cameraFx, tc.fx);
  result.cameraFyPercent = percentOf(result.cameraFy, tc.fy);
  result.projectorFx = ep.fx - tp.fx, result.projectorFy = ep.fy - tp.fy;
  result.projectorCx = ep.cx - tp.cx, result.projectorCy = ep.cy - tp.cy;
  result.projectorFxPercent = percentOf(result.projectorFx, tp.fx);
  result.projectorFyPercent = percentOf(result.projectorFy, tp.fy);
  // The angle of the rotation between them: its sine from the skew part, its
  // cosine from the trace (the sine keeps small angles exact).
  const cv::Matx33d d = estimate.rotation * truth.rotation.t();
  const double sine =
      0.5 * cv::norm(cv::Vec3d(d(2, 1) - d(1, 2), d(0, 2) - d(2, 0), d(1, 0) - d(0, 1)));
  const double cosine = (cv::trace(d) - 1) / 2;
  // The sine is a length and so not negative, which puts the angle between 0 and 180 degrees. A
  // quarter turn about one axis gives sine 1, trace 1 and so cosine 0: 90 degrees.
  result.rotationDeg = std::atan2(sine, cosine) * 180 / CV_PI;
  result.translationMm = cv::norm(estimate.translation - truth.translation);
  result.translationPercent = percentOf(result.translationMm, cv::norm(truth.translation));

  // Rows of samples side by side; each row keeps its own errors, joined in order.
  const int columns = (tc.width + gridStep - 1) / gridStep;
  const int rows = (tc.height + gridStep - 1) / gridStep;
  std::vector<std::vector<double>> rowErrors(rows);
  // R^-1, not R^T: the files' R is orthonormal only to their precision.
  const cv::Matx33d toCamera = estimate.rotation.inv();
  // The point x that rotation * x + translation maps to the origin: the projector's centre in
  // camera coordinates, where the camera itself is at (0, 0, 0).
  const cv::Vec3d projectorCentre = -(toCamera * estimate.translation);
  cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& range) {
    for (int r = range.start; r < range.end; ++r) {
      for (int c = 0; c < columns; ++c) {
        const cv::Point2d pixel(c * gridStep, r * gridStep);
        // The true rig tells which projector pixel lights the point seen at this camera pixel. The
        // estimate gets that same exact pair, so the distance measured below comes from the
        // calibration alone, without any decoding error. Pixels the projector does not light have
        // no pair and are left out.
        const RayTrace ray = truth.trace(pixel);
        if (!ray.lit) continue;
        const cv::Vec3d found = midpointOfRays({0, 0, 0}, ec.rayThrough(pixel), projectorCentre,
                                               toCamera * ep.rayThrough(ray.projectorPixel));
        rowErrors[r].push_back(cv::norm(found - ray.hit.point));
      }
    }
  });
  std::vector<double> errors;
  for (const std::vector<double>& row : rowErrors)
    errors.insert(errors.end(), row.begin(), row.end());
  // This is 0 when no sample was lit, so it has to be read along with the median and the 95th
  // percentile.
  result.numOfPoints = errors.size();
  medianAndP95(&errors, &result.triangulationMedianMm, &result.triangulationP95Mm);
  return result;
}

// Names end in the unit, apart from the point count. The errors of focal lengths and principal
// points keep their sign, while those of rotation, translation and triangulation are sizes.
std::string formatComparison(const CalibrationComparison& c) {
  return formatField("camera_fx_error_px", c.cameraFx) +
         formatField("camera_fx_error_percent", c.cameraFxPercent) +
         formatField("camera_fy_error_px", c.cameraFy) +
         formatField("camera_fy_error_percent", c.cameraFyPercent) +
         formatField("camera_cx_error_px", c.cameraCx) +
         formatField("camera_cy_error_px", c.cameraCy) +
         formatField("projector_fx_error_px", c.projectorFx) +
         formatField("projector_fx_error_percent", c.projectorFxPercent) +
         formatField("projector_fy_error_px", c.projectorFy) +
         formatField("projector_fy_error_percent", c.projectorFyPercent) +
         formatField("projector_cx_error_px", c.projectorCx) +
         formatField("projector_cy_error_px", c.projectorCy) +
         formatField("rotation_error_deg", c.rotationDeg) +
         formatField("translation_error_mm", c.translationMm) +
         formatField("translation_error_percent", c.translationPercent) +
         formatCount("triangulation_points", c.numOfPoints) +
         formatField("triangulation_median_mm", c.triangulationMedianMm) +
         formatField("triangulation_p95_mm", c.triangulationP95Mm);
}

}  // namespace slscan

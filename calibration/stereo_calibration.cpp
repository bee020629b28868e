/*
 * Calibrates a camera and a projector from shared board views, treating the projector as a second
 * camera. solveOnce calibrates each device alone, then finds the rotation and translation between
 * them with those results held fixed, and can finally refine everything together. calibrateStereo
 * runs it once, and a second time without outlying views if there are some. Failures pass upwards
 * as texts, where empty means success. Views are named by their position in the caller's list
 * throughout, also when some are skipped.
 */
#include "calibration/stereo_calibration.h"

#include <algorithm>
#include <opencv2/calib3d.hpp>
#include <set>

namespace slscan {

namespace {

// The points one device sees in the given views: board points and pixels.
struct DeviceViews {
  // Needed because skipped views leave gaps: entry k of the lists belongs to view viewIndex[k].
  std::vector<int> viewIndex;  // which view each entry came from
  std::vector<std::vector<cv::Point3f>> boardPoints;
  std::vector<std::vector<cv::Point2f>> pixels;
};

// The camera side takes all found corners of a view and the projector side only those with a
// fitted position, so a view can count for one device and be skipped for the other.
DeviceViews collect(const std::vector<CalibrationView>& views, const std::set<int>& excluded,
                    bool projector) {
  DeviceViews collected;
  for (int i = 0; i < static_cast<int>(views.size()); ++i) {
    if (excluded.count(i)) continue;
    const CalibrationView& view = views[i];
    const auto& points = projector ? view.projBoardPoints : view.camBoardPoints;
    const auto& pixels = projector ? view.projPixels : view.camPixels;
    CV_Assert(points.size() == pixels.size());
    // Four points at least: fewer cannot give a view's homography.
    if (points.size() < 4) continue;
    collected.viewIndex.push_back(i);
    collected.boardPoints.push_back(points);
    collected.pixels.push_back(pixels);
  }
  return collected;
}

// Without a starting guess, the fixed k3 stays at 0. The joint refinement uses the same flag and
// so keeps that value.
int calibrationFlags(bool estimateK3) { return estimateK3 ? 0 : cv::CALIB_FIX_K3; }

// Calibrates one device from the views it sees. Empty text on success.
std::string calibrateDevice(const DeviceViews& seen, std::size_t viewCount, cv::Size size,
                            bool estimateK3, const char* device, DeviceCalibration& result) {
  // Counts what collect let through, so it can fail even though the caller passed enough views.
  if (static_cast<int>(seen.viewIndex.size()) < kMinimumViews) {
    return std::string("only ") + std::to_string(seen.viewIndex.size()) + " usable views of the " +
           device + " (at least " + std::to_string(kMinimumViews) + " are needed)";
  }
  cv::Mat cameraMatrix, distortion, stdIntrinsics, stdExtrinsics, perViewErrors;
  std::vector<cv::Mat> rvecs, tvecs;
  double rms = 0;
  try {
    rms = cv::calibrateCamera(
        seen.boardPoints, seen.pixels, size, cameraMatrix, distortion, rvecs, tvecs, stdIntrinsics,
        stdExtrinsics, perViewErrors, calibrationFlags(estimateK3),
        cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-12));
  } catch (const cv::Exception& e) {
    return std::string("the ") + device + " calibration failed (" + e.err + ")";
  }
  // Catches NaN and infinite values, which a failed solve can return without throwing.
  if (!cv::checkRange(cameraMatrix) || !cv::checkRange(distortion)) {
    return std::string("the ") + device + " calibration did not converge";
  }
  result.cameraMatrix = cameraMatrix;
  // Brought to one row of five coefficients, k1, k2, p1, p2, k3, whatever shape OpenCV returned.
  result.distortion = distortion.reshape(1, 1).colRange(0, 5).clone();
  // The first nine entries are for fx, fy, cx, cy and the five coefficients above.
  result.stdDeviations = stdIntrinsics.rowRange(0, 9).clone();
  result.imageSize = size;
  result.rms = rms;
  // An error of -1 marks a view this device did not use, and outlierViews leaves such entries out
  // of its median.
  result.viewErrors.assign(viewCount, -1.0);
  result.boardRotations.assign(viewCount, cv::Vec3d());
  result.boardTranslations.assign(viewCount, cv::Vec3d());
  for (std::size_t k = 0; k < seen.viewIndex.size(); ++k) {
    // Goes back to the caller's numbering: with viewIndex {0, 2}, entry 1 fills slot 2, and slot 1
    // keeps its -1.
    const int view = seen.viewIndex[k];
    result.viewErrors[view] = perViewErrors.at<double>(static_cast<int>(k));
    result.boardRotations[view] = cv::Vec3d(rvecs[k]);
    result.boardTranslations[view] = cv::Vec3d(tvecs[k]);
  }
  return "";
}

// Refines both devices and their pose together from the separate results;
// keeps the refinement only when it converged and fits better.
void refineJointly(const std::vector<std::vector<cv::Point3f>>& boardPoints,
                   const std::vector<std::vector<cv::Point2f>>& camPixels,
                   const std::vector<std::vector<cv::Point2f>>& projPixels,
                   const CalibrationOptions& options, StereoCalibration& result) {
  // Works on copies, because stereoCalibrate writes into the matrices it is given. An attempt that
  // fails or fits worse then leaves result as it was.
  cv::Mat camMatrix = result.camera.cameraMatrix.clone();
  cv::Mat camDistortion = result.camera.distortion.clone();
  cv::Mat projMatrix = result.projector.cameraMatrix.clone();
  cv::Mat projDistortion = result.projector.distortion.clone();
  cv::Mat rotation, translation, essential, fundamental;
  double rms = 0;
  try {
    rms = cv::stereoCalibrate(
        boardPoints, camPixels, projPixels, camMatrix, camDistortion, projMatrix, projDistortion,
        options.camSize, rotation, translation, essential, fundamental,
        cv::CALIB_USE_INTRINSIC_GUESS | calibrationFlags(options.estimateK3),
        cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 200, 1e-12));
  } catch (const cv::Exception&) {
    return;
  }
  // The negated comparison also rejects a NaN. An equal error is accepted.
  if (!(rms <= result.stereoRms) || !cv::checkRange(camMatrix) || !cv::checkRange(projMatrix) ||
      !cv::checkRange(rotation) || !cv::checkRange(translation)) {
    return;
  }
  // Only the matrices, distortions and pose are replaced. stereoRms and each device's rms and view
  // errors still describe the separate solves.
  result.jointRms = rms;
  result.camera.cameraMatrix = camMatrix;
  result.camera.distortion = camDistortion.reshape(1, 1).colRange(0, 5).clone();
  result.projector.cameraMatrix = projMatrix;
  result.projector.distortion = projDistortion.reshape(1, 1).colRange(0, 5).clone();
  result.rotation = rotation;
  result.translation = translation.reshape(1, 3);
}

// One pass: both devices, then R and T. Empty text on success.
std::string solveOnce(const std::vector<CalibrationView>& views, const std::set<int>& excluded,
                      const CalibrationOptions& options, StereoCalibration& result) {
  // Both devices come first, since the stereo step below takes their matrices as fixed input.
  std::string failure =
      calibrateDevice(collect(views, excluded, false), views.size(), options.camSize,
                      options.estimateK3, "camera", result.camera);
  if (!failure.empty()) return failure;
  failure = calibrateDevice(collect(views, excluded, true), views.size(), options.projSize,
                            options.estimateK3, "projector", result.projector);
  if (!failure.empty()) return failure;

  std::vector<std::vector<cv::Point3f>> boardPoints;
  std::vector<std::vector<cv::Point2f>> camPixels, projPixels;
  result.usedViews.clear();
  for (int i = 0; i < static_cast<int>(views.size()); ++i) {
    const CalibrationView& view = views[i];
    // The same test as collect makes for the projector, so the stereo step uses the views the
    // projector was calibrated from.
    if (excluded.count(i) || view.projBoardPoints.size() < 4) continue;
    CV_Assert(view.projCamPixels.size() == view.projBoardPoints.size());
    boardPoints.push_back(view.projBoardPoints);
    // The camera pixels of the corners kept for the projector, not all of them: both devices must
    // see the same board points here.
    camPixels.push_back(view.projCamPixels);
    projPixels.push_back(view.projPixels);
    result.usedViews.push_back(i);
  }
  cv::Mat rotation, translation, essential, fundamental;
  try {
    // With the intrinsics fixed, only the rotation and translation are solved for, and the
    // separate results stay unchanged.
    result.stereoRms = cv::stereoCalibrate(
        boardPoints, camPixels, projPixels, result.camera.cameraMatrix, result.camera.distortion,
        result.projector.cameraMatrix, result.projector.distortion, options.camSize, rotation,
        translation, essential, fundamental, cv::CALIB_FIX_INTRINSIC,
        cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-12));
  } catch (const cv::Exception& e) {
    return std::string("the stereo calibration failed (") + e.err + ")";
  }
  if (!cv::checkRange(rotation) || !cv::checkRange(translation)) {
    return "the stereo calibration did not converge";
  }
  result.rotation = rotation;
  result.translation = translation.reshape(1, 3);
  // Comes after the pose is stored, because a refinement that is given up leaves that pose in
  // place. It cannot make the solve fail.
  if (options.refineJointly) refineJointly(boardPoints, camPixels, projPixels, options, result);
  return "";
}

}  // namespace

std::vector<int> outlierViews(const std::vector<double>& errors) {
  std::vector<double> valid;
  for (double e : errors) {
    if (e >= 0) valid.push_back(e);
  }
  std::vector<int> outliers;
  // With a single error there is nothing to compare it with.
  if (valid.size() < 2) return outliers;
  // Sorts only as far as the middle element needs. For an even count this is the upper of the two
  // middle values: 0.2, 0.3, 0.4, 1.5 gives 0.4.
  std::nth_element(valid.begin(), valid.begin() + valid.size() / 2, valid.end());
  const double median = valid[valid.size() / 2];
  for (int i = 0; i < static_cast<int>(errors.size()); ++i) {
    // A view must exceed both limits. The margin in pixels keeps views from being left out when
    // all errors are tiny and a large ratio means little.
    if (errors[i] > kOutlierFactor * median && errors[i] > median + kOutlierMarginPx) {
      outliers.push_back(i);
    }
  }
  return outliers;
}

StereoCalibration calibrateStereo(const std::vector<CalibrationView>& views,
                                  const CalibrationOptions& options) {
  StereoCalibration result;
  std::set<int> excluded;
  result.failure = solveOnce(views, excluded, options, result);
  if (!result.failure.empty()) return result;

  // A view that is bad for either device is left out for both.
  for (const auto* device : {&result.camera, &result.projector}) {
    for (int view : outlierViews(device->viewErrors)) excluded.insert(view);
  }
  if (excluded.empty()) return result;
  // Solved again without them, when enough views remain; otherwise the first
  // solve stands and the report names the bad views.
  StereoCalibration again;
  // Solved into a separate result, so a failure, such as too few views left, cannot damage the
  // first one. The errors of this second solve are not searched for outliers again.
  again.failure = solveOnce(views, excluded, options, again);
  if (!again.failure.empty()) return result;
  // The set is ordered, so the view numbers come out ascending and without repeats.
  again.leftOutViews.assign(excluded.begin(), excluded.end());
  return again;
}

DeviceCalibration calibrateCameraAlone(const std::vector<CalibrationView>& views,
                                       const CalibrationOptions& options, std::string* failure) {
  // Uses all views with enough corners and leaves out no outliers. failure must point to a string,
  // as it is written on success too, then with an empty text.
  DeviceCalibration camera;
  *failure = calibrateDevice(collect(views, {}, false), views.size(), options.camSize,
                             options.estimateK3, "camera", camera);
  return camera;
}

}  // namespace slscan

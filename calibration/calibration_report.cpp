#include "calibration/calibration_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <opencv2/calib3d.hpp>

namespace slscan {

namespace {

constexpr double kDegreesPerRadian = 180.0 / CV_PI;

std::string formatted(const char* format, double a, double b = 0, double c = 0, double d = 0) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, a, b, c, d);
  return buffer;
}

std::string errorText(double error) {
  return error < 0 ? std::string("   -  ") : formatted("%6.3f", error);
}

void appendIntrinsics(std::string& text, const char* device, const DeviceCalibration& d) {
  const cv::Mat& k = d.cameraMatrix;
  const cv::Mat& s = d.stdDeviations;
  auto sd = [&](int i) { return s.empty() ? 0.0 : s.at<double>(i); };
  text += std::string(device) + " (reprojection RMS " + formatted("%.3f px on its own):\n", d.rms);
  text += formatted("  fx %.2f +- %.2f px   fy %.2f +- %.2f px\n", k.at<double>(0, 0), sd(0),
                    k.at<double>(1, 1), sd(1));
  text += formatted("  cx %.2f +- %.2f px   cy %.2f +- %.2f px\n", k.at<double>(0, 2), sd(2),
                    k.at<double>(1, 2), sd(3));
  const char* names[] = {"k1", "k2", "p1", "p2", "k3"};
  text += " ";
  for (int i = 0; i < 5; ++i) {
    text += std::string(" ") + names[i] + " " +
            formatted("%.5f +- %.5f", d.distortion.at<double>(i), sd(4 + i));
  }
  text += "\n";
}

void intrinsicWarnings(std::vector<std::string>& warnings, const char* device,
                       const DeviceCalibration& d) {
  if (d.stdDeviations.empty()) return;
  for (int i = 0; i < 2; ++i) {
    const double f = d.cameraMatrix.at<double>(i, i);
    const double sd = d.stdDeviations.at<double>(i);
    if (sd > kMaxFocalStdFraction * std::fabs(f)) {
      warnings.push_back(std::string(device) + (i == 0 ? " fx" : " fy") +
                         formatted(" is uncertain by %.2f px (%.2f %%, above 1 %%): add poses and "
                                   "tilt the board more.",
                                   sd, 100.0 * sd / std::fabs(f)));
    }
  }
  for (int i = 0; i < 2; ++i) {
    const double sd = d.stdDeviations.at<double>(2 + i);
    if (sd > kMaxPrincipalPointStdPx) {
      warnings.push_back(std::string(device) + (i == 0 ? " cx" : " cy") +
                         formatted(" is uncertain by %.1f px (above %.0f px): add poses, tilt the "
                                   "board both ways and let it reach the image corners.",
                                   sd, kMaxPrincipalPointStdPx));
    }
  }
}

}  // namespace

double tiltSpreadDegrees(const DeviceCalibration& camera) {
  std::vector<cv::Vec3d> normals;
  for (std::size_t i = 0; i < camera.viewErrors.size(); ++i) {
    if (camera.viewErrors[i] < 0) continue;
    cv::Matx33d r;
    cv::Rodrigues(camera.boardRotations[i], r);
    normals.push_back(r * cv::Vec3d(0, 0, 1));
  }
  double widest = 0;
  for (std::size_t a = 0; a < normals.size(); ++a) {
    for (std::size_t b = a + 1; b < normals.size(); ++b) {
      const double c = std::clamp(normals[a].dot(normals[b]), -1.0, 1.0);
      widest = std::max(widest, std::acos(c) * kDegreesPerRadian);
    }
  }
  return widest;
}

double opticalAxesAngleDegrees(const cv::Mat& rotation) {
  // The projector's axis in camera coordinates is the third row of R.
  return std::acos(std::clamp(rotation.at<double>(2, 2), -1.0, 1.0)) * kDegreesPerRadian;
}

std::vector<std::string> calibrationWarnings(const std::vector<CalibrationView>& views,
                                             const StereoCalibration& calibration) {
  std::vector<std::string> warnings;
  const int used = static_cast<int>(calibration.usedViews.size());
  if (used < kRecommendedViews) {
    warnings.push_back(
        "Only " + std::to_string(used) + " poses: too few for a well-determined projector (and " +
        "camera distortion); take at least " + std::to_string(kRecommendedViews) +
        " poses, tilted both ways, the board reaching the image corners at the near poses.");
  }
  const double spread = tiltSpreadDegrees(calibration.camera);
  if (spread < kRecommendedTiltSpreadDeg) {
    warnings.push_back(formatted(
        "Little tilt: the board's orientations differ by at most %.1f degrees; tilt it by 20 to "
        "35 degrees to the left, right, up and down.",
        spread));
  }
  intrinsicWarnings(warnings, "Camera", calibration.camera);
  intrinsicWarnings(warnings, "Projector", calibration.projector);
  if (calibration.stereoRms > kMaxStereoRmsPx) {
    warnings.push_back(formatted(
        "Camera and projector do not agree on the board's poses (stereo RMS %.1f px, above "
        "%.0f px): the calibration is unusable; keep the board still during each scan, tilt it "
        "and take more poses.",
        calibration.stereoRms, kMaxStereoRmsPx));
  }
  for (int view : calibration.leftOutViews) {
    warnings.push_back("Pose " + views[view].name +
                       " was left out: its error is far above the others'; look at its picture " +
                       "(a moved board, a blurred photo or reflections).");
  }
  return warnings;
}

std::string formatCalibrationReport(const std::vector<CalibrationView>& views,
                                    const StereoCalibration& calibration,
                                    const std::vector<std::string>& notes) {
  std::string text = "Calibration report\n\n";
  for (const std::string& note : notes) text += note + "\n";
  if (!notes.empty()) text += "\n";

  text += "Pose                          found  kept  dropped  camera px  projector px\n";
  for (std::size_t i = 0; i < views.size(); ++i) {
    const CalibrationView& v = views[i];
    const bool leftOut = std::count(calibration.leftOutViews.begin(),
                                    calibration.leftOutViews.end(), static_cast<int>(i)) > 0;
    const double camError =
        i < calibration.camera.viewErrors.size() ? calibration.camera.viewErrors[i] : -1;
    const double projError =
        i < calibration.projector.viewErrors.size() ? calibration.projector.viewErrors[i] : -1;
    char line[256];
    std::snprintf(line, sizeof line, "%-28s %6d %5d %8d    %s      %s%s\n", v.name.c_str(),
                  v.cornersFound, static_cast<int>(v.projPixels.size()), v.cornersDropped,
                  errorText(camError).c_str(), errorText(projError).c_str(),
                  leftOut ? "   left out" : "");
    text += line;
  }
  text += "\n";
  if (calibration.jointRms >= 0) {
    text +=
        "Intrinsics after the joint refinement; standard deviations from each device's own "
        "calibration.\n";
  }
  appendIntrinsics(text, "Camera", calibration.camera);
  appendIntrinsics(text, "Projector", calibration.projector);
  const double baseline = cv::norm(calibration.translation);
  text += formatted("Stereo (reprojection RMS %.3f px with the intrinsics fixed",
                    calibration.stereoRms);
  if (calibration.jointRms >= 0) {
    text += formatted(", %.3f px refined jointly", calibration.jointRms);
  }
  text += formatted("): |T| %.2f mm, T (%.2f, ", baseline, calibration.translation.at<double>(0));
  text += formatted("%.2f, %.2f) mm, angle between the optical axes %.2f degrees\n",
                    calibration.translation.at<double>(1), calibration.translation.at<double>(2),
                    opticalAxesAngleDegrees(calibration.rotation));
  text += formatted("Poses used: %.0f; tilt spread %.1f degrees\n",
                    static_cast<double>(calibration.usedViews.size()),
                    tiltSpreadDegrees(calibration.camera));

  const std::vector<std::string> warnings = calibrationWarnings(views, calibration);
  text += "\n";
  if (warnings.empty()) {
    text += "No warnings.\n";
  } else {
    for (const std::string& w : warnings) text += "Warning: " + w + "\n";
  }
  return text;
}

}  // namespace slscan

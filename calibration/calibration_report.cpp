/*
 * Turns a solved calibration into the text an operator reads, and judges it on the way.
 * formatCalibrationReport collects the warnings first, because their number decides the verdict at
 * the top, though the list itself is printed last. Between the two come the notes, the pose table,
 * the board's size, the dropped corners and the intrinsics. The limits are compared in the warning
 * helpers and in unusableCalibrationReason, which publishing also asks, so that the report and the
 * decision to write agree. Negative figures mean "none" throughout and are shown as a dash or left
 * out.
 */
#include "calibration/calibration_report.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <opencv2/calib3d.hpp>

#include "calibration/board_flatness.h"

namespace slscan {

namespace {

constexpr double kDegreesPerRadian = 180.0 / CV_PI;

// Four doubles are passed whatever the format uses; printf ignores the surplus. The format may
// therefore hold at most four conversions, and each must take a double: %d would be undefined,
// which is why counts are printed with %.0f. Text beyond 511 characters is cut.
std::string formatted(const char* format, double a, double b = 0, double c = 0, double d = 0) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, format, a, b, c, d);
  return buffer;
}

// A negative error marks a view the device did not use. The dash is padded to the six characters
// of %6.3f to keep the table's columns in line.
std::string errorText(double error) {
  return error < 0 ? std::string("   -  ") : formatted("%6.3f", error);
}

void appendIntrinsics(std::string& text, const char* device, const DeviceCalibration& d) {
  const cv::Mat& k = d.cameraMatrix;
  const cv::Mat& s = d.stdDeviations;
  // The deviations are ordered fx, fy, cx, cy, then k1, k2, p1, p2, k3, so coefficient i sits at 4
  // + i. Without deviations each is printed as 0.
  auto sd = [&](int i) { return s.empty() ? 0.0 : s.at<double>(i); };
  text += std::string(device) + " (reprojection RMS " + formatted("%.3f px on its own):\n", d.rms);
  text += formatted("  fx %.2f +- %.2f px   fy %.2f +- %.2f px\n", k.at<double>(0, 0), sd(0),
                    k.at<double>(1, 1), sd(1));
  text += formatted("  cx %.2f +- %.2f px   cy %.2f +- %.2f px\n", k.at<double>(0, 2), sd(2),
                    k.at<double>(1, 2), sd(3));
  const char* names[] = {"k1", "k2", "p1", "p2", "k3"};
  text += " ";
  // Follows OpenCV's coefficient order, with the tangential p1 and p2 before k3; distortion must
  // hold at least these five values.
  for (int i = 0; i < 5; ++i) {
    text += std::string(" ") + names[i] + " " +
            formatted("%.5f +- %.5f", d.distortion.at<double>(i), sd(4 + i));
  }
  text += "\n";
}

void intrinsicWarnings(std::vector<std::string>& warnings, const char* device,
                       const DeviceCalibration& d) {
  // Without deviations nothing can be said about certainty, so no warning is made.
  if (d.stdDeviations.empty()) return;
  for (int i = 0; i < 2; ++i) {
    const double f = d.cameraMatrix.at<double>(i, i);
    const double sd = d.stdDeviations.at<double>(i);
    // The limit is relative, since the same error in pixels matters less at a long focal length:
    // at f = 2400 px it is 24 px, and a deviation of 30 px is reported as 1.25 %. The message
    // spells out "1 %", so change it together with kMaxFocalStdFraction.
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

// The normalized radius of the image corner farthest from the principal point.
double cornerRadius(const DeviceCalibration& d) {
  const double fx = d.cameraMatrix.at<double>(0, 0);
  const double fy = d.cameraMatrix.at<double>(1, 1);
  const double cx = d.cameraMatrix.at<double>(0, 2);
  const double cy = d.cameraMatrix.at<double>(1, 2);
  // The principal point is seldom central, so the longer side counts. With width 1280, cx 600 and
  // fx 1000 this is 680 / 1000 = 0.68; with 0.5 vertically the radius is about 0.84.
  const double dx = std::max(cx, d.imageSize.width - cx) / fx;
  const double dy = std::max(cy, d.imageSize.height - cy) / fy;
  return std::hypot(dx, dy);
}

// A distortion coefficient's deviation as pixels at the image corners: radial
// terms k r^(2n) move a point by k r^(2n + 1) f; a tangential one by at most
// 3 p r^2 f.
void coefficientWarnings(std::vector<std::string>& warnings, const char* device,
                         const DeviceCalibration& d) {
  if (d.stdDeviations.empty() || d.imageSize.empty()) return;
  const char* names[] = {"k1", "k2", "p1", "p2", "k3"};
  const double r = cornerRadius(d);
  const double f = d.cameraMatrix.at<double>(0, 0);
  // One factor per coefficient, in the order of names. With r = 0.8 and f = 1000, k2 has 0.8^5 =
  // 0.328, so a deviation of 0.02 moves the corner by about 6.6 px, while one of 0.001 moves it by
  // 0.3 px and raises nothing.
  const double reach[] = {std::pow(r, 3), std::pow(r, 5), 3 * r * r, 3 * r * r, std::pow(r, 7)};
  for (int i = 0; i < 5; ++i) {
    const double value = d.distortion.at<double>(i);
    const double sd = d.stdDeviations.at<double>(4 + i);
    const double effectPx = sd * reach[i] * f;
    // Both conditions must hold: a coefficient near zero may well have a deviation above its value
    // and still not matter in pixels. The negated form also skips figures that are not numbers.
    if (!(sd > std::fabs(value)) || !(effectPx > kMaxCoefficientEffectPx)) continue;
    char line[400];
    // Written with snprintf directly because the line mixes text with numbers, which formatted
    // cannot take.
    std::snprintf(line, sizeof line,
                  "%s %s is %.5g +- %.3g: its standard deviation exceeds its value (up to %.1f "
                  "px at the image corners), so it is not measured; %s",
                  device, names[i], value, sd, effectPx,
                  i == 4 ? "leave out --k3, or add poses whose board reaches the image corners."
                         : "add poses whose board reaches the image corners, tilted both ways.");
    warnings.push_back(line);
  }
}

// Distances out of reach of a camera focused on a board: most likely a
// square in cm or inches, or in mm where cm was meant.
void distanceWarnings(std::vector<std::string>& warnings, const std::vector<CalibrationView>& views,
                      const StereoCalibration& calibration) {
  // The start values lie outside any real distance, so the first used view replaces both; farthest
  // stays negative when no view was used.
  double nearest = 1e300, farthest = -1;
  for (double d : boardDistancesMm(views, calibration.camera)) {
    if (d < 0) continue;
    nearest = std::min(nearest, d);
    farthest = std::max(farthest, d);
  }
  if (farthest < 0) return;
  // The side is measured between the first two board points, which must therefore be neighbouring
  // corners. With fewer than two points it is shown as 0.
  const double square = views.empty() || views[0].camBoardPoints.size() < 2
                            ? 0
                            : cv::norm(views[0].camBoardPoints[1] - views[0].camBoardPoints[0]);
  // At most one message is given, and the near limit is tested first. A 25 mm square entered as
  // 2.5 brings a board at 800 mm out at 80 mm, below the limit of 150.
  if (nearest < kMinBoardDistanceMm) {
    warnings.push_back(formatted(
        "The boards are %.0f to %.0f mm from the camera, nearer than the %.0f mm a camera can "
        "focus a board at: is --square (%.4g mm) the side of one square in mm? A square given "
        "in cm makes every distance, and the clouds, 10 times too small.",
        nearest, farthest, kMinBoardDistanceMm, square));
  } else if (farthest > kMaxBoardDistanceMm) {
    warnings.push_back(formatted(
        "The boards are %.0f to %.0f mm from the camera, farther than %.0f mm: is --square "
        "(%.4g mm) the side of one square in mm? A square too large makes every distance, and "
        "the clouds, as much too large.",
        nearest, farthest, kMaxBoardDistanceMm, square));
  }
}

}  // namespace

std::string unusableCalibrationReason(const StereoCalibration& calibration) {
  // The limit itself still passes: exactly 1 px is usable.
  if (!(calibration.stereoRms > kMaxStereoRmsPx)) return "";
  return formatted(
      "camera and projector do not agree on the board's poses (stereo RMS %.3g px, above %.0f px)",
      calibration.stereoRms, kMaxStereoRmsPx);
}

// The result has one entry per view in the same order, so callers can index it like views; entries
// without a distance stay at -1.
std::vector<double> boardDistancesMm(const std::vector<CalibrationView>& views,
                                     const DeviceCalibration& camera) {
  std::vector<double> distances(views.size(), -1.0);
  for (std::size_t i = 0; i < views.size() && i < camera.viewErrors.size(); ++i) {
    if (camera.viewErrors[i] < 0 || views[i].camBoardPoints.empty()) continue;
    cv::Point3d centre(0, 0, 0);
    for (const cv::Point3f& p : views[i].camBoardPoints) centre += cv::Point3d(p);
    // The mean of the corners stands for the board's centre, so the distance does not depend on
    // which corner is the board's origin.
    centre *= 1.0 / static_cast<double>(views[i].camBoardPoints.size());
    cv::Matx33d r;
    // Rodrigues turns the rotation vector into a matrix, after which r * p + t takes a board point
    // into camera coordinates. Unrotated, a centre (100, 75, 0) with translation (-100, -75, 800)
    // gives 800 mm.
    cv::Rodrigues(camera.boardRotations[i], r);
    distances[i] =
        cv::norm(r * cv::Vec3d(centre.x, centre.y, centre.z) + camera.boardTranslations[i]);
  }
  return distances;
}

// Expects the number of lines from calibrationWarnings, since the text sends the reader to the
// list below. "Good" needs both no warnings and an RMS within the good limit: 0.42 px with two
// warnings is only "usable".
std::string calibrationVerdict(const StereoCalibration& calibration, std::size_t warnings,
                               double flatnessMm) {
  const std::string unusable = unusableCalibrationReason(calibration);
  if (!unusable.empty()) return "Verdict: unusable: " + unusable + "; it is not written.";
  std::string text = formatted("stereo RMS %.3f px (good: at most %.1f px)", calibration.stereoRms,
                               kGoodStereoRmsPx);
  if (flatnessMm >= 0) {
    text += formatted(", the boards' decoded points within %.3f mm RMS of a plane", flatnessMm);
  }
  if (warnings == 0 && calibration.stereoRms <= kGoodStereoRmsPx) {
    return "Verdict: good: " + text + ".";
  }
  const std::string count = std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings");
  return "Verdict: usable, but mind the " + count + " below: " + text + ".";
}

// Compares every pair of used views, so fewer than two give 0. Boards tilted 15 degrees to
// opposite sides about one axis give 30.
double tiltSpreadDegrees(const DeviceCalibration& camera) {
  std::vector<cv::Vec3d> normals;
  for (std::size_t i = 0; i < camera.viewErrors.size(); ++i) {
    if (camera.viewErrors[i] < 0) continue;
    cv::Matx33d r;
    cv::Rodrigues(camera.boardRotations[i], r);
    // The board's own z axis seen from the camera. Turning the board within its plane leaves it
    // unchanged, so such poses add no spread.
    normals.push_back(r * cv::Vec3d(0, 0, 1));
  }
  double widest = 0;
  for (std::size_t a = 0; a < normals.size(); ++a) {
    for (std::size_t b = a + 1; b < normals.size(); ++b) {
      // Rounding can push the product of two unit vectors slightly past 1, where acos would return
      // NaN; the clamp prevents that.
      const double c = std::clamp(normals[a].dot(normals[b]), -1.0, 1.0);
      widest = std::max(widest, std::acos(c) * kDegreesPerRadian);
    }
  }
  return widest;
}

// The camera's axis is (0, 0, 1), so its product with the projector's axis is just the element (2,
// 2); 0.94 gives about 20 degrees. The clamp guards acos against rounding.
double opticalAxesAngleDegrees(const cv::Mat& rotation) {
  // The projector's axis in camera coordinates is the third row of R.
  return std::acos(std::clamp(rotation.at<double>(2, 2), -1.0, 1.0)) * kDegreesPerRadian;
}

// The lines are printed in the order they are added here, and their number feeds the verdict, so a
// new check also changes which calibrations count as good.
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
  // With one used view or none the spread is 0, so this warning then comes along with the one
  // about too few poses.
  const double spread = tiltSpreadDegrees(calibration.camera);
  if (spread < kRecommendedTiltSpreadDeg) {
    warnings.push_back(formatted(
        "Little tilt: the board's orientations differ by at most %.1f degrees; tilt it by 20 to "
        "35 degrees to the left, right, up and down.",
        spread));
  }
  intrinsicWarnings(warnings, "Camera", calibration.camera);
  intrinsicWarnings(warnings, "Projector", calibration.projector);
  coefficientWarnings(warnings, "Camera", calibration.camera);
  coefficientWarnings(warnings, "Projector", calibration.projector);
  distanceWarnings(warnings, views, calibration);
  const std::string unusable = unusableCalibrationReason(calibration);
  if (!unusable.empty()) {
    std::string line =
        unusable + ": the calibration is unusable; " + kUnusableCalibrationAdvice + ".";
    // The reason starts in lower case because elsewhere it follows a colon; here it opens the
    // sentence. toupper needs the unsigned char cast, as a negative char is undefined for it.
    line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
    warnings.push_back(line);
  }
  // leftOutViews holds indices into views, so views must be the same list, in the same order, that
  // the solve was given.
  for (int view : calibration.leftOutViews) {
    warnings.push_back("Pose " + views[view].name +
                       " was left out: its error is far above the others'; look at its picture " +
                       "(a moved board, a blurred photo or reflections).");
  }
  return warnings;
}

namespace {

std::string boardLine(const std::vector<CalibrationView>& views) {
  if (views.empty() || views[0].camBoardPoints.size() < 2) return "";
  float width = 0, height = 0;
  for (const cv::Point3f& p : views[0].camBoardPoints) {
    // Taking the largest x and y from 0 gives the span when the corners run from the board's
    // origin along positive axes: 9 x 6 corners at 25 mm give 200 x 125 mm.
    width = std::max(width, p.x);
    height = std::max(height, p.y);
  }
  const double square = cv::norm(views[0].camBoardPoints[1] - views[0].camBoardPoints[0]);
  return formatted(
      "Board: squares of %.4g mm; its inner corners span %.1f x %.1f mm (check them with a "
      "ruler).\n",
      square, width, height);
}

std::string figureText(double value, const char* format) {
  return value < 0 ? std::string("     -") : formatted(format, value);
}

// The heading and the row format below share their column widths by hand, so change them together.
// A name longer than 28 characters shifts its row to the right.
std::string poseTable(const std::vector<CalibrationView>& views,
                      const StereoCalibration& calibration) {
  std::string text =
      "Pose                          found  kept  dropped  camera px  projector px  distance mm  "
      "flat mm\n";
  const std::vector<double> distances = boardDistancesMm(views, calibration.camera);
  for (std::size_t i = 0; i < views.size(); ++i) {
    const CalibrationView& v = views[i];
    const bool leftOut = std::count(calibration.leftOutViews.begin(),
                                    calibration.leftOutViews.end(), static_cast<int>(i)) > 0;
    // viewErrors can be shorter than views; a view beyond its end is treated as unused and gets a
    // dash.
    const double camError =
        i < calibration.camera.viewErrors.size() ? calibration.camera.viewErrors[i] : -1;
    const double projError =
        i < calibration.projector.viewErrors.size() ? calibration.projector.viewErrors[i] : -1;
    // A dash, not 0, for a pose that does not measure the projector, so that it is not taken for
    // one that lost all its corners.
    const std::string kept = v.measuresProjector ? std::to_string(v.projPixels.size()) : "-";
    const std::string dropped = v.measuresProjector ? std::to_string(v.cornersDropped) : "-";
    // A left-out pose gets no flatness figure.
    const double flat = leftOut ? -1 : slscan::boardFlatnessMm(v, calibration);
    char line[400];
    std::snprintf(line, sizeof line, "%-28s %6d %5s %8s    %s      %s  %11s  %7s%s\n",
                  v.name.c_str(), v.cornersFound, kept.c_str(), dropped.c_str(),
                  errorText(camError).c_str(), errorText(projError).c_str(),
                  figureText(distances[i], "%.0f").c_str(), figureText(flat, "%.3f").c_str(),
                  leftOut ? "   left out" : "");
    text += line;
  }
  return text;
}

std::string dropReasons(const std::vector<CalibrationView>& views) {
  std::string text;
  for (const CalibrationView& v : views) {
    for (const std::string& reason : v.dropReasons) text += "  " + v.name + ", " + reason + "\n";
  }
  // The heading appears only when there is at least one reason.
  return text.empty() ? text : "Dropped corners:\n" + text;
}

}  // namespace

std::string formatCalibrationReport(const std::vector<CalibrationView>& views,
                                    const StereoCalibration& calibration,
                                    const std::vector<std::string>& notes) {
  const std::vector<std::string> warnings = calibrationWarnings(views, calibration);
  std::string text = "Calibration report\n";
  text += calibrationVerdict(calibration, warnings.size(),
                             slscan::medianBoardFlatnessMm(views, calibration)) +
          "\n\n";
  for (const std::string& note : notes) text += note + "\n";
  if (!notes.empty()) text += "\n";

  text += poseTable(views, calibration);
  text += boardLine(views);
  text += dropReasons(views);
  text += "\n";
  // A negative jointRms means that no joint refinement took place; this note and the joint figure
  // further down are then both left out.
  if (calibration.jointRms >= 0) {
    text +=
        "Intrinsics after the joint refinement; standard deviations from each device's own "
        "calibration.\n";
  }
  appendIntrinsics(text, "Camera", calibration.camera);
  appendIntrinsics(text, "Projector", calibration.projector);
  // The baseline is the length of T: (-120, 5, 20) gives 121.8 mm.
  const double baseline = cv::norm(calibration.translation);
  text += formatted("Stereo (reprojection RMS %.3f px with the intrinsics fixed",
                    calibration.stereoRms);
  if (calibration.jointRms >= 0) {
    text += formatted(", %.3f px refined jointly", calibration.jointRms);
  }
  // The sentence is built in two calls because it has five numbers and formatted takes four.
  text += formatted("): |T| %.2f mm, T (%.2f, ", baseline, calibration.translation.at<double>(0));
  text += formatted("%.2f, %.2f) mm, angle between the optical axes %.2f degrees\n",
                    calibration.translation.at<double>(1), calibration.translation.at<double>(2),
                    opticalAxesAngleDegrees(calibration.rotation));
  text += formatted("Poses used: %.0f; tilt spread %.1f degrees\n",
                    static_cast<double>(calibration.usedViews.size()),
                    tiltSpreadDegrees(calibration.camera));

  text += "\n";
  // The "below" in the verdict refers to this list, so it has to stay after it.
  if (warnings.empty()) {
    text += "No warnings.\n";
  } else {
    for (const std::string& w : warnings) text += "Warning: " + w + "\n";
  }
  return text;
}

}  // namespace slscan

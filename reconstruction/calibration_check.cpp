/*
 * Judges whether the values of a calibration can be real, one function for each kind of value:
 * camera matrix, focal lengths and principal point, distortion, rotation and translation. Each
 * converts or reads the numbers as doubles and answers in words, where an empty string or list
 * means that nothing was found wrong. The functions share no state and can be called in any order,
 * but they do not check the shape of a matrix, so the caller must pass matrices of the expected
 * size.
 */
#include "reconstruction/calibration_check.h"

#include <cmath>
#include <sstream>

namespace slscan {

namespace {

// Numbers as a reader of the file would write them: 6 significant digits.
std::string text(double value) {
  // The classic locale keeps the decimal point a point whatever the program's global locale is.
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

std::string rowText(const cv::Mat& m, int row) {
  return text(m.at<double>(row, 0)) + " " + text(m.at<double>(row, 1)) + " " +
         text(m.at<double>(row, 2));
}

// at<double>() reads the raw elements as doubles, so a matrix of floats has to be converted before
// it is read that way.
cv::Mat inDouble(const cv::Mat& m) {
  cv::Mat d;
  m.convertTo(d, CV_64F);
  return d;
}

std::vector<std::string> focalProblems(double f, const char* name, int width) {
  const std::string which = std::string("the focal length ") + name + " is ";
  if (f == 0) return {which + "0"};
  if (f < 0) return {which + text(f) + ", not positive"};
  // Without an image width only the sign can be judged, since the limits below scale with the
  // width.
  if (width <= 0) return {};
  const double low = kMinFocalPerWidth * width, high = kMaxFocalPerWidth * width;
  if (f >= low && f <= high) return {};
  return {which + text(f) + " pixels, impossible for an image " + std::to_string(width) +
          " pixels wide (a real lens gives " + text(low) + " to " + text(high) + ")"};
}

}  // namespace

std::string cameraMatrixProblem(const cv::Mat& k) {
  const cv::Mat m = inDouble(k);
  // The files hold the zeros and the one as written; 1e-6 allows for "1.000000".
  constexpr double kExact = 1e-6;
  // In a transposed matrix cx and cy land in the last row, at (2, 0) and (2, 1), and fail here.
  // The first row is not looked at.
  const bool lowerZero = std::fabs(m.at<double>(1, 0)) <= kExact &&
                         std::fabs(m.at<double>(2, 0)) <= kExact &&
                         std::fabs(m.at<double>(2, 1)) <= kExact;
  if (lowerZero && std::fabs(m.at<double>(2, 2) - 1) <= kExact) return {};
  return "it is not a camera matrix: its last two rows must be 0 fy cy and 0 0 1, not " +
         rowText(m, 1) + " and " + rowText(m, 2) + " (a transposed matrix ends in cx cy 1)";
}

std::vector<std::string> intrinsicsProblems(const VirtualCamera& device, cv::Size imageSize) {
  std::vector<std::string> problems = focalProblems(device.fc.x, "fx", imageSize.width);
  // fy is held to the width as well, not to the height, so both focal lengths have the same
  // limits.
  for (std::string& p : focalProblems(device.fc.y, "fy", imageSize.width)) problems.push_back(p);
  if (imageSize.width <= 0 || imageSize.height <= 0) return problems;
  const double w = imageSize.width, h = imageSize.height;
  // The centre may lie up to one image size beyond either edge: for a width of 1000, cx from -1000
  // to 2000 passes.
  const bool near =
      device.cc.x >= -w && device.cc.x <= 2 * w && device.cc.y >= -h && device.cc.y <= 2 * h;
  if (!near) {
    problems.push_back("the principal point (" + text(device.cc.x) + ", " + text(device.cc.y) +
                       ") lies far outside the image of " + std::to_string(imageSize.width) +
                       " x " + std::to_string(imageSize.height) +
                       " pixels (more than one image size beyond its edge)");
  }
  return problems;
}

std::string distortionProblem(const cv::Mat& coefficients) {
  const cv::Mat d = inDouble(coefficients);
  // The order in which OpenCV stores the coefficients. At least five must be present, and only the
  // first one out of range is reported.
  const char* const names[] = {"k1", "k2", "p1", "p2", "k3"};
  for (int i = 0; i < 5; ++i) {
    const double value = d.at<double>(i);
    if (std::fabs(value) > kMaxDistortionCoefficient) {
      return std::string("the coefficient ") + names[i] + " is " + text(value) + ", outside -" +
             text(kMaxDistortionCoefficient) + " to " + text(kMaxDistortionCoefficient) +
             " (no real lens needs it)";
    }
  }
  return {};
}

std::string rotationProblem(const cv::Mat& r) {
  const cv::Mat m = inDouble(r);
  const double det = cv::determinant(m);
  // A guard of the geometry's size: nothing at all can be done with it.
  if (std::fabs(det) < 1e-6)
    return "the rotation matrix is singular (determinant " + text(det) + ")";
  if (det < 0) {
    return "the matrix is a reflection, not a rotation (determinant " + text(det) +
           "; a rotation's is +1)";
  }
  if (std::fabs(det - 1) > kRotationTolerance) {
    return "the matrix is not a rotation (determinant " + text(det) + ", not 1)";
  }
  // A determinant of 1 is not enough: diag(2, 0.5, 1) has it, yet its R^T R is diag(4, 0.25, 1).
  // NORM_INF takes the largest absolute difference of an element from the identity, here 3.
  const double off = cv::norm(m.t() * m - cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF);
  if (off > kRotationTolerance) {
    return "the matrix is not a rotation: R^T R differs from the identity by " + text(off) +
           " (at most " + text(kRotationTolerance) + ")";
  }
  return {};
}

std::string translationProblem(const cv::Mat& t) {
  // Any unit of length: 1e-6 of it is no baseline.
  if (cv::norm(inDouble(t)) >= 1e-6) return {};
  return "the translation is 0: the projector would sit at the camera's centre, with no "
         "baseline to triangulate across";
}

}  // namespace slscan

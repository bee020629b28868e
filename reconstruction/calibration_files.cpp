#include "reconstruction/calibration_files.h"

#include <cerrno>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>

#include "decoding/reconstructor.h"
#include "patterns/gray_codes.h"

namespace slscan {

namespace {

// The value of token as a formatted float extraction reads it, when the whole
// token is one finite number.
bool parseFloat(const std::string& token, float& value, std::string& problem) {
  std::istringstream in(token);
  in.imbue(std::locale::classic());
  float v = 0;
  in >> v;
  bool whole = !in.fail();
  if (whole) {
    in >> std::ws;
    whole = in.eof();
  }
  if (whole && std::isfinite(v)) {
    value = v;
    return true;
  }
  // The extraction also fails on a float overflow; name that case.
  char* end = nullptr;
  errno = 0;
  const double d = std::strtod(token.c_str(), &end);
  const bool numeric = end != token.c_str() && *end == '\0';
  // strtod reads an overflowing number such as 1e400 as infinite, with ERANGE.
  const bool overflow = errno == ERANGE && std::fabs(d) > 1;
  if (numeric && !std::isfinite(d) && !overflow) {
    problem = "\"" + token + "\" is not a finite number";
  } else if (numeric && (overflow || std::fabs(d) > std::numeric_limits<float>::max())) {
    problem = "\"" + token + "\" is too large for single precision";
  } else {
    problem = "\"" + token + "\" is not a number";
  }
  return false;
}

std::string readMatrix(int rows, int cols, cv::Mat& out, std::ifstream& file) {
  cv::Mat m(rows, cols, CV_32FC1);
  const int needed = rows * cols;
  std::string token;
  for (int k = 0; k < needed; ++k) {
    if (!(file >> token)) {
      return "it holds only " + std::to_string(k) + " of the " + std::to_string(needed) +
             " numbers needed";
    }
    float value = 0;
    std::string problem;
    if (!parseFloat(token, value, problem)) {
      return "number " + std::to_string(k + 1) + " of " + std::to_string(needed) + ", " + problem;
    }
    m.at<float>(k / cols, k % cols) = value;
  }
  out = m;
  return {};
}

}  // namespace

int loadMatrix(int rows, int cols, cv::Mat& matrix, const std::string& path, std::string* problem) {
  std::ifstream file(path);
  std::string what;
  if (!file.is_open()) {
    std::cout << "Error loading file " << path << "\n";
    what = "the file cannot be opened";
  } else {
    what = readMatrix(rows, cols, matrix, file);
    if (what.empty()) return 1;
    std::cout << "Error loading file " << path << ": " << what << "\n";
  }
  if (problem != nullptr) *problem = what;
  return -1;
}

int loadCamMatrix(VirtualCamera& record, const std::string& path, std::string* problem) {
  cv::Mat k;
  const int result = loadMatrix(3, 3, k, path, problem);
  if (result != 1) return result;
  record.cc.x = k.at<float>(0, 2);
  record.cc.y = k.at<float>(1, 2);
  record.fc.x = k.at<float>(0, 0);
  record.fc.y = k.at<float>(1, 1);
  return result;
}

void Reconstructor::loadCalibration(int projWidth, int projHeight) {
  calibrationErrors.clear();
  // Every file is attempted, whatever happened to an earlier one.
  std::string problem;
  auto note = [&](int result, const char* path) {
    if (result != 1) calibrationErrors.emplace_back(path, problem);
  };
  cam = std::make_unique<VirtualCamera>();
  note(loadCamMatrix(*cam, kCamMatrixPath, &problem), kCamMatrixPath);
  note(loadMatrix(5, 1, cam->distortion, kCamDistortionPath, &problem), kCamDistortionPath);
  cam->width = 0;  // taken from the first photo
  cam->height = 0;

  proj = std::make_unique<VirtualCamera>();
  note(loadCamMatrix(*proj, kProjMatrixPath, &problem), kProjMatrixPath);
  // The projector has no distortion file of its own: it shares the camera's,
  // whose failure is noted once above.
  loadMatrix(5, 1, proj->distortion, kCamDistortionPath);
  note(loadMatrix(3, 3, proj->rotationMatrix, kProjRotationPath, &problem), kProjRotationPath);
  note(loadMatrix(3, 1, proj->translationVector, kProjTranslationPath, &problem),
       kProjTranslationPath);
  proj->width = projWidth;
  proj->height = projHeight;
}

std::vector<std::string> Reconstructor::calibrationProblems() const {
  std::vector<std::string> problems;
  for (const auto& [path, what] : calibrationErrors) problems.push_back(path + ": " + what);
  auto failed = [this](const char* path) {
    for (const auto& error : calibrationErrors) {
      if (error.first == path) return true;
    }
    return false;
  };
  // fx and fy divide every normalization.
  auto checkFocal = [&](const VirtualCamera& record, const char* path) {
    if (failed(path)) return;
    if (record.fc.x == 0) problems.push_back(std::string(path) + ": the focal length fx is 0");
    if (record.fc.y == 0) problems.push_back(std::string(path) + ": the focal length fy is 0");
  };
  if (cam) checkFocal(*cam, kCamMatrixPath);
  if (proj) {
    checkFocal(*proj, kProjMatrixPath);
    if (!failed(kProjRotationPath) && !proj->rotationMatrix.empty()) {
      cv::Mat r;
      proj->rotationMatrix.convertTo(r, CV_64F);
      const double det = cv::determinant(r);
      if (std::fabs(det) < 1e-6) {
        std::ostringstream text;
        text << kProjRotationPath << ": the rotation matrix is singular (determinant " << det
             << ")";
        problems.push_back(text.str());
      }
    }
  }
  return problems;
}

}  // namespace slscan

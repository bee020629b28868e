#include "reconstruction/calibration_files.h"

#include <cerrno>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>

#include "decoding/reconstructor.h"
#include "reconstruction/calibration_check.h"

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

const char* const kCannotOpen = "the file cannot be opened";

// The console line of a file that cannot be used; the specified text for a
// file that does not open.
void reportUnusable(const std::string& path, const std::string& what, std::string* problem) {
  std::cout << "Error loading file " << path << (what == kCannotOpen ? "" : ": " + what) << "\n";
  if (problem != nullptr) *problem = what;
}

}  // namespace

std::string readMatrixFile(int rows, int cols, cv::Mat& matrix, const std::string& path) {
  std::ifstream file(path);
  if (!file.is_open()) return kCannotOpen;
  return readMatrix(rows, cols, matrix, file);
}

int loadMatrix(int rows, int cols, cv::Mat& matrix, const std::string& path, std::string* problem) {
  const std::string what = readMatrixFile(rows, cols, matrix, path);
  if (what.empty()) return 1;
  reportUnusable(path, what, problem);
  return -1;
}

int loadCamMatrix(VirtualCamera& record, const std::string& path, std::string* problem) {
  cv::Mat k;
  const int result = loadMatrix(3, 3, k, path, problem);
  if (result != 1) return result;
  const std::string form = cameraMatrixProblem(k);
  if (!form.empty()) {
    reportUnusable(path, form, problem);
    return -1;
  }
  if (k.at<float>(0, 1) != 0) {
    std::cout << "Note: " << path << " holds a skew of " << k.at<float>(0, 1)
              << " pixels, which task 2 ignores (both methods take the pixel axes as "
                 "perpendicular).\n";
  }
  record.cc.x = k.at<float>(0, 2);
  record.cc.y = k.at<float>(1, 2);
  record.fc.x = k.at<float>(0, 0);
  record.fc.y = k.at<float>(1, 1);
  return result;
}

void Reconstructor::loadCalibration(int projWidth, int projHeight) {
  calibrationErrors.clear();
  // Every file is attempted, whatever happened to an earlier one. A file that
  // loads is then checked for values no real device has.
  std::string problem;
  auto loaded = [&](int result, const char* path) {
    if (result != 1) calibrationErrors.emplace_back(path, problem);
    return result == 1;
  };
  auto check = [&](const char* path, const std::string& what) {
    if (!what.empty()) calibrationErrors.emplace_back(path, what);
  };
  cam = std::make_unique<VirtualCamera>();
  loaded(loadCamMatrix(*cam, kCamMatrixPath, &problem), kCamMatrixPath);
  if (loaded(loadMatrix(5, 1, cam->distortion, kCamDistortionPath, &problem), kCamDistortionPath)) {
    check(kCamDistortionPath, distortionProblem(cam->distortion));
  }
  cam->width = 0;  // taken from the first photo
  cam->height = 0;

  proj = std::make_unique<VirtualCamera>();
  loaded(loadCamMatrix(*proj, kProjMatrixPath, &problem), kProjMatrixPath);
  // The projector has no distortion file of its own: it shares the camera's,
  // read (and reported) once above.
  proj->distortion = cam->distortion.clone();
  if (loaded(loadMatrix(3, 3, proj->rotationMatrix, kProjRotationPath, &problem),
             kProjRotationPath)) {
    check(kProjRotationPath, rotationProblem(proj->rotationMatrix));
  }
  if (loaded(loadMatrix(3, 1, proj->translationVector, kProjTranslationPath, &problem),
             kProjTranslationPath)) {
    check(kProjTranslationPath, translationProblem(proj->translationVector));
  }
  proj->width = projWidth;
  proj->height = projHeight;
}

std::vector<CalibrationProblem> Reconstructor::calibrationProblems(cv::Size camImageSize) const {
  std::vector<CalibrationProblem> problems = calibrationErrors;
  auto failed = [this](const char* path) {
    for (const auto& error : calibrationErrors) {
      if (error.first == path) return true;
    }
    return false;
  };
  auto checkIntrinsics = [&](const VirtualCamera* record, const char* path, cv::Size size) {
    if (record == nullptr || failed(path)) return;
    if (record->width > 0) size = cv::Size(record->width, record->height);
    for (std::string& what : intrinsicsProblems(*record, size)) {
      problems.emplace_back(path, std::move(what));
    }
  };
  checkIntrinsics(cam.get(), kCamMatrixPath, camImageSize);
  checkIntrinsics(proj.get(), kProjMatrixPath, {});
  return problems;
}

}  // namespace slscan

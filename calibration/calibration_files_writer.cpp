#include "calibration/calibration_files_writer.h"

#include <array>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "platform/file_writer.h"

namespace slscan {

namespace fs = std::filesystem;

namespace {

std::string joined(const std::string& folder, const char* name) {
  return (fs::path(folder) / name).string();
}

}  // namespace

CalibrationFilePaths calibrationFilePaths(const std::string& folder) {
  return {joined(folder, "cam_matrix.txt"),         joined(folder, "cam_distortion.txt"),
          joined(folder, "proj_matrix.txt"),        joined(folder, "proj_rotation_matrix.txt"),
          joined(folder, "proj_trans_vectror.txt"), joined(folder, kProjDistortionFileName)};
}

std::string calibrationMatrixText(const cv::Mat& matrix) {
  cv::Mat values;
  matrix.convertTo(values, CV_64F);
  std::string text;
  for (int r = 0; r < values.rows; ++r) {
    for (int c = 0; c < values.cols; ++c) {
      std::array<char, 32> buffer{};
      const float value = static_cast<float>(values.at<double>(r, c));
      const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
      if (c > 0) text += ' ';
      text.append(buffer.data(), end);
    }
    text += '\n';
  }
  return text;
}

std::string writeCalibrationFiles(const std::string& folder, const StereoCalibration& calibration) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return folder + ": the folder cannot be made (" + error.message() + ")";

  const CalibrationFilePaths paths = calibrationFilePaths(folder);
  // Column vectors: one value per line.
  const std::array<std::pair<std::string, std::string>, 6> files{{
      {paths.camMatrix, calibrationMatrixText(calibration.camera.cameraMatrix)},
      {paths.camDistortion, calibrationMatrixText(calibration.camera.distortion.reshape(1, 5))},
      {paths.projMatrix, calibrationMatrixText(calibration.projector.cameraMatrix)},
      {paths.projRotation, calibrationMatrixText(calibration.rotation)},
      {paths.projTranslation, calibrationMatrixText(calibration.translation.reshape(1, 3))},
      {paths.projDistortion, calibrationMatrixText(calibration.projector.distortion.reshape(1, 5))},
  }};
  for (const auto& file : files) {
    if (fs::is_directory(file.first, error)) return file.first + ": a folder stands in its place";
  }
  auto stagedPath = [](const std::string& path) { return path + ".new"; };
  auto removeStaged = [&](std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) fs::remove(stagedPath(files[k].first), error);
  };
  for (std::size_t k = 0; k < files.size(); ++k) {
    const std::string reason = writeFileAtomically(stagedPath(files[k].first), files[k].second);
    if (!reason.empty()) {
      removeStaged(k);
      return files[k].first + ": " + reason;
    }
  }
  // Renames within one folder: they do not fail for want of space.
  for (std::size_t k = 0; k < files.size(); ++k) {
    fs::rename(stagedPath(files[k].first), files[k].first, error);
    if (error) {
      const std::string reason = files[k].first + ": " + error.message();
      for (std::size_t j = k; j < files.size(); ++j) fs::remove(stagedPath(files[j].first), error);
      return reason;
    }
  }
  return "";
}

}  // namespace slscan

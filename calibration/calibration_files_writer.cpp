/*
 * Turns a calibration into six text files and replaces the earlier set with them.
 * writeCalibrationFiles gathers the new files and the outdated reports to remove in one
 * FileSetChange, checks the targets, and hands it to replaceFileSet as its last step. Until then
 * it does nothing on disk but create the folder. The file names come from calibrationFilePaths for
 * the writing and the listing functions alike, so the two agree.
 */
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

// The input may be of another depth, since it is first converted to doubles. The cast to float
// comes before to_chars, which picks the shortest digits for the type it is given: 0.1 is written
// as 0.1, where the same float widened to double would need 0.10000000149011612. The 32 characters
// hold any float in this form, and the locale has no effect.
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

std::vector<slscan::FileSetChange::File> calibrationFiles(const std::string& folder,
                                                          const StereoCalibration& calibration) {
  // The reshapes turn row or column vectors into one column, which relies on five distortion
  // coefficients and three translation values.
  const CalibrationFilePaths paths = calibrationFilePaths(folder);
  // Column vectors: one value per line.
  return {
      {paths.camMatrix, calibrationMatrixText(calibration.camera.cameraMatrix)},
      {paths.camDistortion, calibrationMatrixText(calibration.camera.distortion.reshape(1, 5))},
      {paths.projMatrix, calibrationMatrixText(calibration.projector.cameraMatrix)},
      {paths.projRotation, calibrationMatrixText(calibration.rotation)},
      {paths.projTranslation, calibrationMatrixText(calibration.translation.reshape(1, 3))},
      {paths.projDistortion, calibrationMatrixText(calibration.projector.distortion.reshape(1, 5))},
  };
}

bool samePath(const std::string& a, const std::string& b) {
  auto resolved = [](const std::string& path) {
    std::error_code error;
    fs::path full = fs::weakly_canonical(fs::absolute(path, error), error).lexically_normal();
    // "out/" has an empty last component, so its parent "out" is taken and both spellings compare
    // equal.
    if (full.filename().empty()) full = full.parent_path();  // a trailing slash
    return full;
  };
  return resolved(a) == resolved(b);
}

std::string unusableReportPath(const std::string& reportPath) {
  const fs::path path(reportPath);
  return (path.parent_path() / (path.stem().string() + "_unusable" + path.extension().string()))
      .string();
}

std::vector<std::string> calibrationFileList(const std::string& folder) {
  const CalibrationFilePaths p = calibrationFilePaths(folder);
  return {p.camMatrix,    p.camDistortion,   p.projMatrix,
          p.projRotation, p.projTranslation, p.projDistortion};
}

std::vector<std::string> calibrationSetNames(const std::string& folder,
                                             const std::string& reportPath) {
  std::vector<std::string> names = calibrationFileList(folder);
  names.push_back(joined(folder, kCalibrationReportFileName));
  // names.back() is still the default report pushed just above.
  names.push_back(unusableReportPath(names.back()));
  if (!reportPath.empty()) {
    names.push_back(reportPath);
    names.push_back(unusableReportPath(reportPath));
  }
  return names;
}

slscan::FileSetOutcome writeCalibrationFiles(const std::string& folder,
                                             const StereoCalibration& calibration,
                                             const CalibrationReportFile& report,
                                             const slscan::FileSetOperations& operations) {
  slscan::FileSetOutcome outcome;
  // Set before the first step that can fail, so the early returns below carry it too.
  outcome.onDisk = "The earlier files in " + folder + " are as they were.";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    outcome.failure = folder + ": the folder cannot be made (" + error.message() + ")";
    return outcome;
  }
  slscan::FileSetChange change;
  change.folder = folder;
  change.files = calibrationFiles(folder, calibration);
  const std::string defaultReport = joined(folder, kCalibrationReportFileName);
  if (!report.path.empty()) change.files.push_back({report.path, report.text});
  // With no report, or one placed elsewhere, the default report would describe the replaced
  // calibration. When the paths name one place it is already among the files to write and must not
  // be removed as well; samePath also catches different spellings of it.
  if (report.path.empty() || !samePath(report.path, defaultReport)) {
    change.removals.push_back(defaultReport);
  }
  // The report of an unusable calibration made after the earlier set goes with it.
  change.removals.push_back(unusableReportPath(defaultReport));
  // For the default place this removal is already listed above.
  if (!report.path.empty() && !samePath(report.path, defaultReport)) {
    change.removals.push_back(unusableReportPath(report.path));
  }
  // Checked for the whole set before any file is replaced, so a folder in the way of the last file
  // leaves the others untouched. A target that does not exist yet passes.
  for (const auto& file : change.files) {
    if (fs::is_directory(file.path, error)) {
      outcome.failure = file.path + ": a folder stands in its place";
      return outcome;
    }
  }
  return slscan::replaceFileSet(change, operations);
}

}  // namespace slscan

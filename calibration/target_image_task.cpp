/*
 * Draws the projector's chessboard for the configured resolution and stores it as a PNG. Data
 * flows from the settings and options through placeTarget, which fixes the board's geometry, to
 * renderTarget for the pixels and describeTarget for the printed text. Each refusal returns before
 * the write, so an existing image is untouched until the checks have passed.
 */
#include "calibration/target_image_task.h"

#include <filesystem>
#include <iostream>
#include <opencv2/imgcodecs.hpp>

#include "calibration/calibration_outputs.h"
#include "config/settings.h"
#include "platform/file_writer.h"

namespace slscan {

namespace fs = std::filesystem;

int makeTargetImage(const TargetImageOptions& options) {
  std::vector<std::string> notes;
  Settings settings;
  const std::string settingsProblem = loadCalibrationSettings(settings, notes);
  if (!settingsProblem.empty()) {
    return reportCalibrationFailure(settingsProblem);
  }
  for (const std::string& note : notes) std::cout << note << "\n";
  const cv::Size projSize(settings.projWidth, settings.projHeight);
  if (projSize.width <= 0 || projSize.height <= 0) {
    return reportCalibrationFailure(
        "the projector size in zebConfig.xml is " + std::to_string(projSize.width) + " x " +
        std::to_string(projSize.height) + "; set the projector's resolution there.");
  }
  // Size::empty() is true when either side is zero or negative, so 9 x 0 also selects the layout's
  // default.
  const cv::Size innerCorners =
      !options.innerCorners.empty()
          ? options.innerCorners
          : (options.pairs ? kDefaultPairTargetCorners : kDefaultTargetCorners);
  CalibrationTarget target;
  const std::string placeProblem =
      placeTarget(projSize, options.pairs ? TargetLayout::kFullImage : TargetLayout::kRightHalf,
                  innerCorners, options.squarePx, options.at, &target);
  if (!placeProblem.empty()) {
    // The status of the report is dropped here: a board that does not fit returns kUsageError
    // instead, so callers can tell it from a file problem.
    reportCalibrationFailure(placeProblem +
                             ". Choose fewer --corners, a smaller --square or another --at.");
    return kUsageError;
  }
  // With an error_code these queries return false instead of throwing, so a folder that cannot be
  // examined is reported as absent.
  std::error_code error;
  const fs::path path(kCalibrationImagePath);
  if (!fs::is_directory(path.parent_path(), error)) {
    return reportCalibrationFailure("the folder " + path.parent_path().string() +
                                    "/ does not exist; run slscan-calibrate in the working "
                                    "folder of task 1.");
  }
  if (fs::exists(path, error) && !options.force) {
    return reportCalibrationFailure(std::string(kCalibrationImagePath) +
                                    " exists already; add --force to replace it (photos taken "
                                    "with the old one no longer match it).");
  }
  std::vector<unsigned char> png;
  // Encoding in memory first gives the atomic writer the whole file at once; the size is passed
  // because PNG data contains zero bytes.
  cv::imencode(".png", renderTarget(target, projSize), png);
  const std::string failure = writeFileAtomically(
      kCalibrationImagePath, reinterpret_cast<const char*>(png.data()), png.size());
  if (!failure.empty()) {
    return reportCalibrationFailure(std::string(kCalibrationImagePath) +
                                    " cannot be written: " + failure + ".");
  }
  std::cout << "Wrote " << kCalibrationImagePath << " (" << projSize.width << " x "
            << projSize.height << " pixels).\n"
            << describeTarget(target, projSize) << std::flush;
  return kCalibrationMade;
}

}  // namespace slscan

#include "calibration/scan_calibration_task.h"

#include <filesystem>
#include <iostream>
#include <opencv2/imgcodecs.hpp>

#include "calibration/calibration_outputs.h"
#include "calibration/calibration_pictures.h"
#include "calibration/calibration_report.h"
#include "calibration/scan_corners.h"
#include "config/settings.h"
#include "patterns/gray_codes.h"
#include "platform/file_writer.h"

namespace slscan {

namespace fs = std::filesystem;

namespace {

std::string poseNote(const PoseCorners& pose) {
  return std::to_string(pose.view.cornersFound) + " corners, " +
         std::to_string(pose.view.projPixels.size()) + " kept, " +
         std::to_string(pose.view.cornersDropped) + " dropped";
}

// Why the first dropped corner of a pose was dropped.
std::string mainDropReason(const PoseCorners& pose) {
  for (const CornerFit& fit : pose.fits) {
    if (!fit.kept) return fit.dropReason;
  }
  return "";
}

cv::Mat posePicture(const PoseScan& scan, const PoseCorners& pose, cv::Size projSize) {
  CornerMarks inPhoto{pose.camCorners, {}, cv::Scalar(0, 200, 0)};
  CornerMarks inProjector{{}, {}, cv::Scalar(200, 0, 0)};
  for (const CornerFit& fit : pose.fits) {
    inPhoto.kept.push_back(fit.kept);
    if (fit.kept) inProjector.points.push_back(fit.projPixel);
  }
  return drawCalibrationPicture(scan.photos[0], {inPhoto}, projSize, {inProjector});
}

}  // namespace

int calibrateFromScans(const ScanCalibrationOptions& options) {
  std::vector<std::string> notes;
  Settings settings;
  const std::string startProblem = calibrationStartProblem(options.outFolder, settings, notes);
  if (!startProblem.empty()) return reportCalibrationFailure(startProblem);
  for (const std::string& dir : options.poseDirs) {
    std::error_code error;
    if (!fs::is_directory(dir, error)) {
      return reportCalibrationFailure("the pose folder " + dir +
                                      " does not exist; check the path.");
    }
  }

  ScanCornerOptions cornerOptions;
  cornerOptions.boardSize = options.boardSize;
  cornerOptions.squareMm = options.squareMm;
  cornerOptions.windowPx = options.windowPx;
  cornerOptions.blackThreshold = settings.blackThreshold;
  cornerOptions.whiteThreshold = settings.whiteThreshold;
  cornerOptions.projSize = cv::Size(settings.projWidth, settings.projHeight);
  const GrayCodes codes(settings.projWidth, settings.projHeight);  // counts only

  std::vector<CalibrationView> views;
  std::vector<std::pair<std::string, std::vector<unsigned char>>> pictures;
  cv::Size camSize;
  const int count = static_cast<int>(options.poseDirs.size());
  for (int k = 0; k < count; ++k) {
    const std::string& dir = options.poseDirs[k];
    std::cout << "Pose " << k + 1 << " of " << count << " (" << dir << "): " << std::flush;
    PoseScan scan;
    const std::string problem = loadPoseScan(dir, codes.numberOfImgs, scan);
    if (!problem.empty()) {
      std::cout << "\n";
      return reportCalibrationFailure(problem);
    }
    if (camSize.empty()) camSize = scan.photos[0].size();
    if (scan.photos[0].size() != camSize) {
      std::cout << "\n";
      return reportCalibrationFailure(
          "the photos of " + dir + " are " + std::to_string(scan.photos[0].cols) + " x " +
          std::to_string(scan.photos[0].rows) + " pixels, those of the first pose " +
          std::to_string(camSize.width) + " x " + std::to_string(camSize.height) +
          "; every pose must come from the same camera at the same size.");
    }
    const PoseCorners pose = findPoseCorners(scan, cornerOptions);
    if (!pose.boardFound) {
      const std::string note = "Pose " + dir + " left out: the " +
                               std::to_string(options.boardSize.width) + " x " +
                               std::to_string(options.boardSize.height) +
                               " board was not found in its white photo " + scan.folder +
                               "/1.png (check --board, the focus and that the whole board is in "
                               "the picture).";
      std::cout << "board not found, left out.\n";
      notes.push_back(note);
      continue;
    }
    std::cout << poseNote(pose);
    if (pose.view.cornersDropped > 0) std::cout << " (" << mainDropReason(pose) << ", ...)";
    std::cout << "\n";
    views.push_back(pose.view);
    std::vector<unsigned char> png;
    cv::imencode(".png", posePicture(scan, pose, cornerOptions.projSize), png);
    pictures.emplace_back("pose_" + std::to_string(k + 1) + ".png", std::move(png));
  }
  if (static_cast<int>(views.size()) < kMinimumViews) {
    for (const std::string& note : notes) std::cout << note << "\n";
    return reportCalibrationFailure(
        "only " + std::to_string(views.size()) + " usable poses; at least " +
        std::to_string(kMinimumViews) + " are needed (" + std::to_string(kRecommendedViews) +
        " or more for a good calibration): scan more poses of the board.");
  }

  std::cout << "Calibrating from " << views.size() << " poses..." << std::endl;
  CalibrationOptions solve;
  solve.estimateK3 = options.estimateK3;
  solve.camSize = camSize;
  solve.projSize = cornerOptions.projSize;
  solve.refineJointly = true;
  const StereoCalibration calibration = calibrateStereo(views, solve);
  const int status =
      publishCalibration(views, calibration, notes, options.outFolder, options.reportPath);
  if (status != kCalibrationMade) return status;

  writeCalibrationPictures(pictures);
  std::cout << "Pictures of the poses: " << kCalibrationPictureFolder << "/pose_K.png."
            << std::endl;
  return status;
}

}  // namespace slscan

/*
 * Turns a list of pose folders into a published calibration, working through the poses one after
 * another. calibrateFromScans checks the folders, then hands each one to scanPose, which adds
 * either a view or a note to one shared ScannedPoses. The solve starts only when enough views
 * remain, and the scan check and the pictures follow only once the calibration has been made.
 * Photos are dropped after each pose to bound the memory, so the pictures are drawn from white
 * photos read a second time.
 */
#include "calibration/scan_calibration_task.h"

#include <filesystem>
#include <iostream>
#include <opencv2/imgcodecs.hpp>

#include "calibration/calibration_outputs.h"
#include "calibration/calibration_pictures.h"
#include "calibration/calibration_report.h"
#include "calibration/chessboard_corners.h"
#include "calibration/scan_corners.h"
#include "config/settings.h"
#include "patterns/gray_codes.h"
#include "platform/image_file.h"
#include "scan_check/scan_check_report.h"
#include "scan_check/scan_photos.h"

namespace slscan {

namespace fs = std::filesystem;

namespace {

// Serves both to name the pictures and to tell removeStalePictures which set they belong to, so
// both uses must keep the same text.
const char* const kPosePicturePrefix = "pose_";

// Written without spaces because messages print it straight after --board, as in "--board 9x6".
std::string boardText(cv::Size board) {
  return std::to_string(board.width) + "x" + std::to_string(board.height);
}

// The numbers add up, since fitPoseCorners puts each found corner either in projPixels or in
// cornersDropped: 54 corners, 50 kept, 4 dropped.
std::string poseNote(const PoseCorners& pose) {
  return std::to_string(pose.view.cornersFound) + " corners, " +
         std::to_string(pose.view.projPixels.size()) + " kept, " +
         std::to_string(pose.view.cornersDropped) + " dropped";
}

// Why the first dropped corner of a pose was dropped.
std::string mainDropReason(const PoseCorners& pose) {
  // The fits are in corner order, so this gives the reason of the lowest-numbered dropped corner,
  // which need not be the most frequent reason.
  for (const CornerFit& fit : pose.fits) {
    if (!fit.kept) return fit.dropReason;
  }
  return "";
}

// The photo side gets all found corners with a kept flag for each. The projector side gets the
// kept ones alone, because a dropped fit has no projPixel to draw.
cv::Mat posePicture(const cv::Mat& white, const PoseCorners& pose, cv::Size projSize) {
  CornerMarks inPhoto{pose.camCorners, {}, cv::Scalar(0, 200, 0)};
  CornerMarks inProjector{{}, {}, cv::Scalar(200, 0, 0)};
  for (const CornerFit& fit : pose.fits) {
    inPhoto.kept.push_back(fit.kept);
    if (fit.kept) inProjector.points.push_back(fit.projPixel);
  }
  return drawCalibrationPicture(white, {inPhoto}, projSize, {inProjector});
}

// What the poses gave: the views for the solve, and what to draw afterwards.
struct ScannedPoses {
  // Index i means the same pose in views, corners, whitePaths and poseNumbers; scanPose extends
  // all four together.
  std::vector<CalibrationView> views;
  std::vector<PoseCorners> corners;     // per view, without the photos
  std::vector<std::string> whitePaths;  // per view, its 1.png
  std::vector<int> poseNumbers;         // per view, K of pose_K.png
  std::vector<std::string> notes;       // the poses left out, and why
  // Taken from the first white photo that loads, even if that pose is left out later.
  cv::Size camSize;
  // Counted before the other photos are read, so it can exceed views.size(). Zero therefore means
  // a board problem, not a photo problem.
  int boardsFound = 0;     // poses whose white photo shows the board
  std::string firstWhite;  // the first white photo read, for a board of another size
  std::string scanChecks;  // scan_check.txt: the photos of each pose with the board checked
};

// One pose, from its folder to its corners: the white photo, the board, then
// the other photos, the decoding and the fits; the photos and the decoded
// maps go before the next pose. A pose that cannot serve is left out, with
// its reason in the notes.
void scanPose(int k, const ScanCalibrationOptions& options, const ScanCornerOptions& corners,
              int photoCount, ScannedPoses& poses) {
  const std::string& dir = options.poseDirs[k];
  // Flushed without a line end: the outcome completes this line after the slow loading and
  // fitting.
  std::cout << "Pose " << k + 1 << " of " << options.poseDirs.size() << " (" << dir
            << "): " << std::flush;
  // Ends the progress line with the short reason and keeps the full one for the notes. It returns
  // nothing, so scanPose can leave with "return leaveOut(...)" before any per-view list has grown.
  auto leaveOut = [&](const std::string& reason, const char* shortReason) {
    std::cout << shortReason << ", left out.\n";
    poses.notes.push_back("Pose " + dir + " left out: " + reason);
  };
  PoseScan scan;
  std::string problem = loadPoseWhitePhoto(dir, photoCount, scan);
  if (!problem.empty()) return leaveOut(problem, "a photo cannot be used");
  if (poses.firstWhite.empty()) poses.firstWhite = scan.folder + "/1.png";
  if (poses.camSize.empty()) poses.camSize = scan.photos[0].size();
  // The solve takes one camSize for all views, so a pose of another size cannot be mixed in.
  if (scan.photos[0].size() != poses.camSize) {
    return leaveOut("its photos are " + std::to_string(scan.photos[0].cols) + " x " +
                        std::to_string(scan.photos[0].rows) + " pixels, those of the first pose " +
                        std::to_string(poses.camSize.width) + " x " +
                        std::to_string(poses.camSize.height) +
                        "; every pose must come from the same camera at the same size.",
                    "another size");
  }
  std::vector<cv::Point2f> camCorners;
  // Searched before the pattern photos are loaded, so a pose without a visible board costs the
  // reading of one photo only.
  if (!findChessboard(scan.photos[0], options.boardSize, &camCorners)) {
    return leaveOut("the " + std::to_string(options.boardSize.width) + " x " +
                        std::to_string(options.boardSize.height) +
                        " board was not found in its white photo " + scan.folder +
                        "/1.png (check --board, the focus and that the whole board is in the "
                        "picture).",
                    "board not found");
  }
  ++poses.boardsFound;
  problem = loadPosePatterns(scan);
  if (!problem.empty()) return leaveOut(problem, "a photo cannot be used");
  const ScanCheck check = checkScan(scan.photos, corners.projSize, scan.folder + "/",
                                    countNumberedPhotos(scan.folder + "/"));
  // The line break goes between two reports only, so the text does not start with an empty line. A
  // pose whose board was not found adds no report.
  poses.scanChecks += (poses.scanChecks.empty() ? "" : "\n") + scanCheckReport(check);
  // No minimum of kept corners is asked for here. With fewer than four, the solver skips this view
  // for the projector but still uses its corners for the camera.
  PoseCorners pose = fitPoseCorners(scan, camCorners, corners);
  std::cout << poseNote(pose);
  if (pose.view.cornersDropped > 0) std::cout << " (" << mainDropReason(pose) << ", ...)";
  std::cout << "\n" << scanWarnings(check, dir + ": ");
  // The view is copied before pose is moved into corners below; moving first would leave an empty
  // view for the solve.
  poses.views.push_back(pose.view);
  poses.whitePaths.push_back(scan.folder + "/1.png");
  poses.poseNumbers.push_back(k + 1);
  poses.corners.push_back(std::move(pose));
}

// Whether the white photo at path shows a board of a count next to board's,
// for the message when no pose shows board itself.
std::string neighbouringBoard(const std::string& path, cv::Size board) {
  cv::Mat white;
  // An unreadable photo gives no hint, and the caller's message then stands without one.
  if (!readGrayImage(path, white)) return "";
  std::vector<cv::Point2f> corners;
  // Tries the eight sizes that differ by at most one in either direction, for a miscounted board:
  // for 9x6 these run from 8x5 to 10x7. The first one found ends the search.
  for (int dc = -1; dc <= 1; ++dc) {
    for (int dr = -1; dr <= 1; ++dr) {
      const cv::Size other(board.width + dc, board.height + dr);
      // Skips the size already searched for and sizes with a side below 2, such as 1x7 next to
      // 2x7.
      if ((dc == 0 && dr == 0) || other.width < 2 || other.height < 2) continue;
      if (findChessboard(white, other, &corners, ChessboardSearch::kQuick)) {
        return " A board of " + boardText(other) + " inner corners was found in " + path +
               ": give --board " + boardText(other) + ".";
      }
    }
  }
  return " Nor was a board of a neighbouring size (" + boardText(board - cv::Size(1, 1)) + " to " +
         boardText(board + cv::Size(1, 1)) + ") found in " + path +
         ": check the focus and that the whole board is in the picture.";
}

// The message when fewer poses than the solve needs remain.
std::string tooFewPoses(const ScannedPoses& poses, const ScanCalibrationOptions& options) {
  // firstWhite is empty when no white photo could be loaded. The board size is then not to blame,
  // and the general message below is used.
  if (poses.boardsFound == 0 && !poses.firstWhite.empty()) {
    return "no pose shows a " + boardText(options.boardSize) +
           " board of inner corners (--board counts the inner corners per row x rows)." +
           neighbouringBoard(poses.firstWhite, options.boardSize);
  }
  return "only " + std::to_string(poses.views.size()) + " usable poses; at least " +
         std::to_string(kMinimumViews) + " are needed (" + std::to_string(kRecommendedViews) +
         " or more for a good calibration): scan more poses of the board.";
}

// The pictures of the poses, drawn from their white photos read again.
void writePosePictures(const ScannedPoses& poses, const std::string& folder, cv::Size projSize) {
  std::vector<std::string> written;
  for (std::size_t i = 0; i < poses.corners.size(); ++i) {
    cv::Mat white;
    // A picture that cannot be drawn or written is passed over, and its name stays out of the list
    // given to removeStalePictures.
    if (!readGrayImage(poses.whitePaths[i], white)) continue;
    // Numbered by the pose's place on the command line, not by its view: with pose 2 left out, the
    // files are pose_1.png and pose_3.png.
    const std::string name =
        kPosePicturePrefix + std::to_string(poses.poseNumbers[i]) + std::string(".png");
    if (writeCalibrationPicture(folder, name,
                                encodePicture(posePicture(white, poses.corners[i], projSize)))) {
      written.push_back(name);
    }
  }
  removeStalePictures(folder, kPosePicturePrefix, written);
  std::cout << "Pictures of the poses: " << (fs::path(folder) / "pose_K.png").string() << "."
            << std::endl;
}

}  // namespace

int calibrateFromScans(const ScanCalibrationOptions& options) {
  std::vector<std::string> notes;
  Settings settings;
  // Must come first: settings is handed over here, and the thresholds and the projector size below
  // are read from it.
  const std::string startProblem =
      calibrationStartProblem(options.outFolder, options.reportPath, settings, notes);
  if (!startProblem.empty()) return reportCalibrationFailure(startProblem);
  // One unusable folder stops the whole run here, before any slow work, whereas a pose that fails
  // later in scanPose is merely left out.
  for (const std::string& dir : options.poseDirs) {
    const std::string problem = poseFolderProblem(dir);
    if (!problem.empty()) return reportCalibrationFailure(problem);
  }

  ScanCornerOptions cornerOptions;
  cornerOptions.boardSize = options.boardSize;
  cornerOptions.squareMm = options.squareMm;
  cornerOptions.windowPx = options.windowPx;
  cornerOptions.blackThreshold = settings.blackThreshold;
  cornerOptions.whiteThreshold = settings.whiteThreshold;
  cornerOptions.projSize = cv::Size(settings.projWidth, settings.projHeight);
  // Built for numberOfImgs, the number of photos each pose must hold for this projector size.
  const GrayCodes codes(settings.projWidth, settings.projHeight);  // counts only

  ScannedPoses poses;
  for (int k = 0; k < static_cast<int>(options.poseDirs.size()); ++k) {
    scanPose(k, options, cornerOptions, codes.numberOfImgs, poses);
  }
  notes.insert(notes.end(), poses.notes.begin(), poses.notes.end());
  // Tested before the solve so that the message can speak of poses and boards. The notes are
  // printed first, since they tell why poses are lacking.
  if (static_cast<int>(poses.views.size()) < kMinimumViews) {
    for (const std::string& note : poses.notes) std::cout << note << "\n";
    return reportCalibrationFailure(tooFewPoses(poses, options));
  }
  for (const std::string& note : poses.notes) std::cout << "Warning: " << note << "\n";

  std::cout << "Calibrating from " << poses.views.size() << " poses..." << std::endl;
  CalibrationOptions solve;
  solve.estimateK3 = options.estimateK3;
  solve.camSize = poses.camSize;
  solve.projSize = cornerOptions.projSize;
  solve.refineJointly = true;
  const StereoCalibration calibration = calibrateStereo(poses.views, solve);
  // The result goes in unchecked: calibration may carry a failure text, and the status returned
  // here decides whether anything more is written.
  const int status =
      publishCalibration(poses.views, calibration, notes, options.outFolder, options.reportPath);
  if (status != kCalibrationMade) return status;
  // The calibration is already published, so a failure here gives a warning and leaves the status
  // as it is.
  const std::string checkError = writeScanCheckFile(options.outFolder, poses.scanChecks);
  if (!checkError.empty()) {
    std::cout << "Warning: the scan check could not be written to "
              << scanCheckPath(options.outFolder) << ": " << checkError << std::endl;
  }
  writePosePictures(poses, calibrationPictureFolder(options.outFolder), cornerOptions.projSize);
  return status;
}

}  // namespace slscan

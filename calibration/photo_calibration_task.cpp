#include "calibration/photo_calibration_task.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <opencv2/imgcodecs.hpp>

#include "calibration/board_plane.h"
#include "calibration/calibration_outputs.h"
#include "calibration/calibration_pictures.h"
#include "calibration/calibration_target.h"
#include "calibration/chessboard_corners.h"
#include "calibration/projected_board.h"
#include "config/settings.h"
#include "output/size_text.h"
#include "platform/image_file.h"

namespace slscan {

namespace fs = std::filesystem;

namespace {

// The PNG photos of a folder, in the order of their numbers (1.png, 2.png,
// ..., 10.png); names that are not numbers after them, alphabetically.
std::vector<std::string> photoNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".png") names.push_back(entry.path().filename().string());
  }
  auto number = [](const std::string& name) {
    const std::string stem = fs::path(name).stem().string();
    const bool numeric = !stem.empty() && stem.size() < 9 &&
                         stem.find_first_not_of("0123456789") == std::string::npos;
    return numeric ? std::stoi(stem) : -1;
  };
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    const int na = number(a);
    const int nb = number(b);
    if ((na < 0) != (nb < 0)) return na >= 0;
    return na != nb ? na < nb : a < b;
  });
  return names;
}

// One photo read and its printed board looked for.
struct BoardPhoto {
  std::string path;  // as named in messages: scan/camCalib/3.png
  cv::Mat gray;
  std::vector<cv::Point2f> printedCorners;  // empty when not found
};

std::string boardText(cv::Size board) { return sizeText(board) + " printed board"; }

// cal.png's chessboard: its corners, found in cal.png itself, are the
// projector pixels measured.
struct ProjectorTarget {
  cv::Size board;
  std::vector<cv::Point2f> corners;
};

// Reads scan/cal.png and finds its board. Empty text, or the failure.
std::string readProjectorTarget(cv::Size projSize, ProjectorTarget& target) {
  cv::Mat cal;
  if (!readGrayImage(kCalibrationImagePath, cal)) {
    return std::string(kCalibrationImagePath) +
           " is missing or not an image: make it with slscan-calibrate target and take the "
           "projector-calibration photos with the projector showing it.";
  }
  if (cal.size() != projSize) {
    return std::string(kCalibrationImagePath) + " is " + sizeText(cal.size()) +
           " pixels, but the projector is " + sizeText(projSize) +
           " (zebConfig.xml): make it again with slscan-calibrate target.";
  }
  if (!findTargetCorners(cal, &target.board, &target.corners)) {
    return std::string("no chessboard was found in ") + kCalibrationImagePath +
           ": it needs a whole chessboard with a light border; make one with slscan-calibrate "
           "target.";
  }
  std::cout << kCalibrationImagePath << ": a chessboard of " << sizeText(target.board)
            << " inner corners." << std::endl;
  return "";
}

// Every photo of both folders with the printed board found in it, and a view
// for each that serves the camera.
struct PhotoSet {
  std::map<std::string, BoardPhoto> camPhotos;  // by file name, for the pairs
  std::vector<BoardPhoto> projPhotos;
  cv::Size camSize;
  std::vector<CalibrationView> views;
  std::map<std::string, int> viewOfPhoto;  // path -> index into views
  std::vector<std::string> notes;
};

// Reads one photo and looks for the printed board; false when it is left out
// (with its note).
bool readBoardPhoto(const std::string& path, bool projector, const PhotoCalibrationOptions& options,
                    PhotoSet& set, BoardPhoto& photo) {
  photo.path = path;
  std::cout << photo.path << ": " << std::flush;
  std::string problem;
  if (!readGrayImage(photo.path, photo.gray, nullptr, &problem)) {
    std::cout << "not an image, left out.\n";
    set.notes.push_back(photo.path + " left out: it cannot be read as an image" +
                        (problem.empty() ? "" : " (" + problem + ")") + ".");
    return false;
  }
  if (set.camSize.empty()) set.camSize = photo.gray.size();
  if (photo.gray.size() != set.camSize) {
    std::cout << "another size, left out.\n";
    set.notes.push_back(photo.path + " left out: it is " + sizeText(photo.gray.size()) +
                        " pixels, the other photos " + sizeText(set.camSize) +
                        "; every photo must come from the same camera at the same size.");
    return false;
  }
  // With pairs, the projected board may cover the printed one: the printed
  // corners of a pose come from its photo under white.
  const bool needsPrinted = !(projector && options.pairs);
  if (needsPrinted && !findChessboard(photo.gray, options.boardSize, &photo.printedCorners)) {
    std::cout << "printed board not found, left out.\n";
    std::string note = photo.path + " left out: the " + boardText(options.boardSize) +
                       " was not found (check --board, the focus, and that the whole board "
                       "is in the picture";
    note += projector ? "; the projected board must not cover it, or take photo pairs and "
                        "use --pairs)."
                      : ").";
    set.notes.push_back(note);
    return false;
  }
  std::cout << (needsPrinted ? "printed board found.\n" : "read.\n");
  return true;
}

void readPhotoSet(const PhotoCalibrationOptions& options, PhotoSet& set) {
  const std::vector<cv::Point3f> boardPoints =
      printedBoardPoints(options.boardSize, options.squareMm);
  for (const bool projector : {false, true}) {
    const char* const folder = projector ? kProjCalibFolder : kCamCalibFolder;
    for (const std::string& name : photoNames(folder)) {
      BoardPhoto photo;
      if (!readBoardPhoto(std::string(folder) + "/" + name, projector, options, set, photo)) {
        continue;
      }
      if (!photo.printedCorners.empty()) {
        CalibrationView view;
        view.name = photo.path;
        view.camBoardPoints = boardPoints;
        view.camPixels = photo.printedCorners;
        view.cornersFound = static_cast<int>(photo.printedCorners.size());
        // Side by side only the projector's photos have a projected board;
        // with pairs it comes to the camera's photo of the pose.
        view.measuresProjector = projector || options.pairs;
        set.viewOfPhoto[photo.path] = static_cast<int>(set.views.size());
        set.views.push_back(view);
      }
      if (projector) {
        set.projPhotos.push_back(std::move(photo));
      } else {
        set.camPhotos[name] = std::move(photo);
      }
    }
  }
}

// The photo that shows the printed board of a projector photo's pose: the
// photo itself, or with pairs its partner; nullptr when it has none (noted).
const BoardPhoto* printedPhotoOf(const BoardPhoto& photo, const PhotoCalibrationOptions& options,
                                 PhotoSet& set) {
  if (!options.pairs) return &photo;
  const std::string name = fs::path(photo.path).filename().string();
  const auto partner = set.camPhotos.find(name);
  if (partner != set.camPhotos.end()) return &partner->second;
  std::cout << "no partner, left out.\n";
  set.notes.push_back(photo.path + " left out: with --pairs it needs its partner " +
                      kCamCalibFolder + "/" + name +
                      " (the same pose under white), with the printed board found in it.");
  return nullptr;
}

// The projected board's corners in a projector photo; false when it is left
// out (noted).
bool findProjectedCorners(const BoardPhoto& photo, const BoardPhoto& printed,
                          const PhotoCalibrationOptions& options, const ProjectorTarget& target,
                          PhotoSet& set, std::vector<cv::Point2f>& corners) {
  bool found = false;
  if (options.pairs) {
    found = findChessboard(projectionDifference(printed.gray, photo.gray), target.board, &corners);
  } else {
    const ProjectedBoardResult result = findProjectedBoardBeside(
        photo.gray, photo.printedCorners, options.boardSize, target.board, &corners);
    if (result == ProjectedBoardResult::kOverlapsPrintedBoard) {
      std::cout << "the boards overlap, left out.\n";
      set.notes.push_back(photo.path +
                          " left out: the projected chessboard lies over the printed one. Move "
                          "the board so that they lie side by side, or take photo pairs (the "
                          "same pose under white in " +
                          kCamCalibFolder + "/) and use --pairs.");
      return false;
    }
    found = result == ProjectedBoardResult::kFound;
  }
  if (!found) {
    std::cout << "projected board not found, left out.\n";
    set.notes.push_back(photo.path + " left out: the " + sizeText(target.board) +
                        " chessboard of " + kCalibrationImagePath +
                        " was not found on the board (check that the projector showed it and "
                        "that all of it fell on the board, in focus).");
  }
  return found;
}

using Pictures = std::vector<std::pair<std::string, std::vector<unsigned char>>>;

// The projected board in every projector photo, carried onto the board
// through the calibrated camera. Returns the number of projector views.
int addProjectorViews(const PhotoCalibrationOptions& options, const ProjectorTarget& target,
                      const DeviceCalibration& camera, cv::Size projSize, PhotoSet& set,
                      Pictures& pictures) {
  const std::vector<cv::Point3f> boardPoints =
      printedBoardPoints(options.boardSize, options.squareMm);
  int projectorViews = 0;
  for (const BoardPhoto& photo : set.projPhotos) {
    std::cout << photo.path << ": " << std::flush;
    const BoardPhoto* printed = printedPhotoOf(photo, options, set);
    std::vector<cv::Point2f> corners;
    if (printed == nullptr ||
        !findProjectedCorners(photo, *printed, options, target, set, corners)) {
      continue;
    }
    const BoardPose pose = boardPoseFromCorners(boardPoints, printed->printedCorners,
                                                camera.cameraMatrix, camera.distortion);
    CalibrationView& view = set.views[set.viewOfPhoto.at(printed->path)];
    view.projBoardPoints = pixelsOnBoard(corners, pose, camera.cameraMatrix, camera.distortion);
    view.projPixels = target.corners;
    view.projCamPixels = corners;
    ++projectorViews;
    std::cout << corners.size() << " projected corners.\n";

    CornerMarks printedMarks{printed->printedCorners, {}, cv::Scalar(0, 200, 0)};
    CornerMarks projectedMarks{corners, {}, cv::Scalar(200, 0, 0)};
    pictures.emplace_back("photo_" + fs::path(photo.path).stem().string() + ".png",
                          encodePicture(drawCalibrationPicture(
                              photo.gray, {printedMarks, projectedMarks}, projSize,
                              {CornerMarks{target.corners, {}, cv::Scalar(200, 0, 0)}})));
  }
  return projectorViews;
}

int tooFewPhotos(const PhotoSet& set, const std::string& message) {
  for (const std::string& note : set.notes) std::cout << note << "\n";
  return reportCalibrationFailure(message);
}

// What stops a calibration from photos before any photo is read: the output,
// the settings, the photo folders, the projector's target image.
std::string photoStartProblem(const PhotoCalibrationOptions& options, Settings& settings,
                              std::vector<std::string>& notes, ProjectorTarget& target) {
  const std::string startProblem =
      calibrationStartProblem(options.outFolder, options.reportPath, settings, notes);
  if (!startProblem.empty()) return startProblem;
  for (const char* folder : {kCamCalibFolder, kProjCalibFolder}) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
      return std::string("the photo folder ") + folder +
             "/ does not exist; run slscan-calibrate in the working folder of task 1.";
    }
  }
  return readProjectorTarget(cv::Size(settings.projWidth, settings.projHeight), target);
}

// The pictures of the projector-calibration photos, beside the calibration;
// those of an earlier run that this one did not make go.
void writePhotoPictures(const std::string& outFolder, const Pictures& pictures) {
  const std::string folder = calibrationPictureFolder(outFolder);
  std::vector<std::string> written;
  for (const auto& [name, picture] : pictures) {
    if (writeCalibrationPicture(folder, name, picture)) written.push_back(name);
  }
  removeStalePictures(folder, "photo_", written);
  std::cout << "Pictures of the projector-calibration photos: "
            << (fs::path(folder) / "photo_K.png").string() << "." << std::endl;
}

}  // namespace

int calibrateFromPhotos(const PhotoCalibrationOptions& options) {
  PhotoSet set;
  Settings settings;
  ProjectorTarget target;
  const std::string startProblem = photoStartProblem(options, settings, set.notes, target);
  if (!startProblem.empty()) return reportCalibrationFailure(startProblem);
  const cv::Size projSize(settings.projWidth, settings.projHeight);

  readPhotoSet(options, set);
  if (static_cast<int>(set.views.size()) < kMinimumViews) {
    return tooFewPhotos(set, "the printed board was found in only " +
                                 std::to_string(set.views.size()) + " photos; at least " +
                                 std::to_string(kMinimumViews) +
                                 " are needed (8 or more for a good calibration): take more "
                                 "calibration photos.");
  }
  CalibrationOptions solve;
  solve.estimateK3 = options.estimateK3;
  solve.camSize = set.camSize;
  solve.projSize = projSize;
  // The projector's points on the board come through the camera, whose lens is
  // measured only where the printed board lay. With pairs the camera has half
  // the photos of it (the projector photos cover it), and refining both devices
  // and their pose together on the projected corners takes part of that error
  // back out. Side by side the camera alone, from both folders, is the better
  // measured: refining it on points that came through it only pulls it away.
  solve.refineJointly = options.pairs;
  std::cout << "Calibrating the camera from " << set.views.size() << " photos..." << std::endl;
  std::string failure;
  const DeviceCalibration camera = calibrateCameraAlone(set.views, solve, &failure);
  if (!failure.empty()) return reportCalibrationFailure("no calibration could be made: " + failure);

  Pictures pictures;
  const int projectorViews = addProjectorViews(options, target, camera, projSize, set, pictures);
  if (projectorViews < kMinimumViews) {
    return tooFewPhotos(
        set, "both boards were found in only " + std::to_string(projectorViews) +
                 " projector-calibration photos; at least " + std::to_string(kMinimumViews) +
                 " are needed (8 or more for a good calibration): take more photos with the "
                 "projector showing " +
                 kCalibrationImagePath + ".");
  }

  std::cout << "Calibrating from " << set.views.size() << " photos, " << projectorViews
            << " with the projected board..." << std::endl;
  const StereoCalibration calibration = calibrateStereo(set.views, solve);
  const int status =
      publishCalibration(set.views, calibration, set.notes, options.outFolder, options.reportPath);
  if (status == kCalibrationMade) writePhotoPictures(options.outFolder, pictures);
  return status;
}

}  // namespace slscan

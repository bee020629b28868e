/*
 * Runs a scanning session from the projected patterns to the checked photos. run() first prepares
 * patterns, calibration image and photo folders, then opens projector and camera, takes the two
 * calibration series, waits for Enter, scans and has the result checked. The steps share
 * grayCodes, projector and cameras, which run() creates, so the other methods rely on it having
 * done so. The camera's imgNum links the steps: it goes back to 1 before the projector series and
 * before the scan, and its final value tells whether the scan was whole.
 */
#include "scanning/scanner.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "config/settings.h"
#include "devices/device_seam.h"
#include "patterns/gray_codes.h"
#include "platform/image_file.h"
#include "scan_check/scan_check_report.h"
#include "scan_check/scan_photos.h"

namespace slscan {

namespace {

using seam::kEnter;
using seam::kEscape;

const char* const kCamCalibFolder = "scan/camCalib/";
const char* const kProjCalibFolder = "scan/projCalib/";
// The slash at the end is needed: loadNumberedPhotos puts the photo number straight after the
// folder.
const char* const kDataSetFolder = "scan/dataSet/";
const char* const kProjCalibImagePath = "scan/cal.png";

// Why photos cannot be written into folder; empty when they can.
std::string folderProblem(std::string folder) {
  // Without the slash, a file standing in the folder's place is told apart.
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::error_code unreadable;
  const std::filesystem::file_status status = std::filesystem::status(folder, unreadable);
  if (!std::filesystem::exists(status)) return "does not exist";
  if (!std::filesystem::is_directory(status)) return "is not a folder";
  // Making a file in a folder takes both write and search permission on it.
  if (access(folder.c_str(), W_OK | X_OK) != 0) return "is not writable";
  return {};
}

// Without this check every photo write would fail in silence and a whole
// session of calibration photos and the scan would be lost.
bool photoFoldersUsable() {
  // The loop goes on after a bad folder, so that one run names the problems of all three.
  bool usable = true;
  for (const char* folder : {kCamCalibFolder, kProjCalibFolder, kDataSetFolder}) {
    const std::string problem = folderProblem(folder);
    if (problem.empty()) continue;
    if (usable) std::cout << '\n';
    std::cout << "Error: the photo folder \"" << folder << "\" " << problem << ".\n";
    usable = false;
  }
  if (!usable) {
    std::cout << "Create the folders \"" << kCamCalibFolder << "\", \"" << kProjCalibFolder
              << "\" and \"" << kDataSetFolder
              << "\" in the working folder, writable, and start again.\n";
  }
  return usable;
}

// Looks at the first numOfCams slots only, which must be filled; with numOfCams 0 the answer is
// false.
bool anyCameraFailed(const Scanner::CameraSlots& cams, int numOfCams) {
  for (int i = 0; i < numOfCams; ++i) {
    if (cams[i]->webCam->cameraFailed) return true;
  }
  return false;
}

}  // namespace

TaskResult Scanner::run() {
  if (!projectorSizeUsable(settings.projWidth, settings.projHeight) || !projectorWindowUsable())
    return 1;
  std::cout << "Starting Scanner...\n\n" << std::endl;

  std::cout << "\t-Generate Gray Codes...";
  grayCodes = std::make_unique<GrayCodes>(settings.projWidth, settings.projHeight);
  grayCodes->generateGrays();
  std::cout << "done!\n" << std::endl;

  std::cout << "\t-Load Projector Calibration Image...";
  projCalibImg = readColorImage(kProjCalibImagePath);
  if (projCalibImg.empty()) {
    return InputFailure{"\nError: Projector Calibration Image not found.", kProjCalibImagePath};
  }
  std::cout << "done!\n" << std::endl;
  // Checked before the projector and the camera are opened, so returning here leaves nothing to
  // tear down.
  if (!photoFoldersUsable()) return 1;

  std::cout << "\t-Setting up Projector and Camera...";
  projector = std::make_unique<Projector>(settings.projWidth, settings.projHeight,
                                          settings.projWinX, settings.projWinY);
  cameras[0] = std::make_unique<CameraController>(cameraKind, settings.camId, settings.camWidth,
                                                  settings.camHeight);
  const int numOfCams = cameras[0]->kind == 1 ? 1 : 0;

  if (!anyCameraFailed(cameras, numOfCams)) {
    projector->showImg(grayCodes->getImg(0));
    std::cout << "done!\n" << std::endl;
    if (takeCalibrationPhotos(numOfCams)) {
      projector->showImg(grayCodes->getNextImg());
      seam::waitKey(100);
      std::cout << "System is ready to scan object. Press 'Enter' to start the Automatic "
                   "Scanning\n"
                << std::flush;
      // Only Enter ends this wait; Escape has no effect here.
      while (seam::waitKey(10) != kEnter) {
      }
      automaticScan(cameras, numOfCams);
      // automaticScan starts imgNum at 1, and the test counts on one step per photo: with 44
      // patterns a whole scan ends at 45. A scan stopped by Escape or a failed camera ends lower
      // and is not checked, since its folder may mix new photos with those of an earlier scan.
      if (cameras[0]->webCam->imgNum == grayCodes->getNumOfImgs() + 1) checkScanPhotos();
    }
  }
  // Must be read before the tear-down: anyCameraFailed looks into the slots that the loop below
  // empties.
  const bool cameraFailed = anyCameraFailed(cameras, numOfCams);

  // Tear-down: cameras first, then the projector window.
  for (int i = 0; i < numOfCams; ++i) cameras[i].reset();
  if (projector) {
    seam::destroyWindow(kProjectorWindowName);
    projector.reset();
  }
  return cameraFailed ? 1 : 0;
}

// Reads the photos back from the files. Their number and the projector size both come from
// grayCodes, the patterns that were shown, so they fit each other as checkScan demands.
void Scanner::checkScanPhotos() const {
  std::vector<cv::Mat> photos;
  // A photo that could not be written was reported while the scan ran.
  if (!slscan::loadNumberedPhotos(kDataSetFolder, grayCodes->getNumOfImgs(), &photos).empty()) {
    return;
  }
  // Photos of an earlier, longer scan may stay above the new ones: not counted.
  slscan::publishScanCheck(
      slscan::checkScan(photos, {grayCodes->width, grayCodes->height}, kDataSetFolder), "scan/");
}

// Each camera goes through two live views, and the order matters: the projector series needs
// projCalibImg on the board, while the camera series is taken before that image is shown. A false
// from either view ends the method at once, and run() then skips the scan but still tears down.
bool Scanner::takeCalibrationPhotos(int numOfCams) {
  for (int i = 0; i < numOfCams; ++i) {
    seam::waitKey(1);
    std::cout << "\nPress 'Enter' to capture photos for camera calibration. When you are done "
                 "press 'Space'.\n"
              << std::endl;
    if (!cameras[i]->liveView(kCamCalibFolder)) return false;
    projector->showImg(projCalibImg);
    seam::waitKey(1);
    // The projector series has its own folder, so its numbering starts again instead of going on
    // from the camera series.
    cameras[i]->webCam->imgNum = 1;
    std::cout << "\nPress 'Enter' to capture photos for projector calibration. When you are done "
                 "press 'Space'.\n"
              << std::endl;
    if (!cameras[i]->liveView(kProjCalibFolder)) return false;
  }
  return true;
}

// Captures first and changes the pattern afterwards, so that photo k belongs to pattern k - 1.
// After the last capture it returns without another change: 44 patterns take 44 captures and 43
// changes.
void Scanner::automaticScan(CameraSlots& cams, int numOfCams) {
  for (int i = 0; i < numOfCams; ++i) cams[i]->webCam->imgNum = 1;
  projector->showImg(grayCodes->getImg(0));
  const int numOfPatterns = grayCodes->getNumOfImgs();
  for (int captures = 0;;) {
    for (int i = 0; i < numOfCams; ++i) {
      cams[i]->webCam->captureImg(kDataSetFolder);
      if (cams[i]->webCam->cameraFailed) return;
    }
    ++captures;
    std::cout << "Capture " << captures << " of " << numOfPatterns << ".\n";
    if (captures == numOfPatterns) return;
    projector->showImg(grayCodes->getNextImg());
    // The wait does two jobs: it gives the new pattern 100 ms to appear before the next capture,
    // and it is where Escape is noticed. The pattern just shown then gets no photo.
    if (seam::waitKey(100) == kEscape) return;
  }
}

}  // namespace slscan

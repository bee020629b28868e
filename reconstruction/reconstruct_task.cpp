#include "reconstruction/reconstruct_task.h"

#include <algorithm>
#include <future>
#include <iostream>
#include <memory>
#include <opencv2/core/utility.hpp>

#include "config/settings.h"
#include "decoding/pattern_decoding.h"
#include "decoding/reconstructor.h"
#include "patterns/gray_codes.h"
#include "platform/check.h"
#include "platform/input_failure.h"
#include "platform/image_file.h"
#include "platform/worker_threads.h"
#include "reconstruction/precise_reconstruction.h"
#include "reconstruction/viewer_outputs.h"
#include "scan_check/scan_check_report.h"
#include "scan_check/scan_photos.h"
#include "triangulation/geometry.h"

namespace slscan {

namespace {

// The refusal of a calibration that cannot be used, every problem named.
InputFailure calibrationFailure(const std::vector<CalibrationProblem>& problems) {
  std::string message = "\nThe calibration in reconstruction/input/ cannot be used:\n";
  for (const auto& [path, what] : problems) message += "  " + path + ": " + what + "\n";
  message +=
      "slscan-calibrate makes these files from scans or photos of a printed chessboard "
      "(slscan-calibrate --help).\n"
      "Put the calibration results of this camera and projector there and run the "
      "reconstruction again.";
  return {message, problems.front().first};
}

}  // namespace

std::optional<InputFailure> Reconstructor::runReconstruction(
    const std::function<void()>& afterDecoding) {
  if (!proj || !cam) {
    std::cout << "camera or projector not initialized";
    return std::nullopt;
  }
  if (!pathSet) {
    std::cout << "imgs path not set";
    return std::nullopt;
  }
  // The photo count and the column check come from the projector size; a size
  // no pattern set has would report a missing photo or decode nothing.
  const std::string sizeMessage = projectorSizeMessage(proj->width, proj->height);
  if (!sizeMessage.empty()) {
    return InputFailure{
        "\n" + sizeMessage +
            "\nSet the projector's resolution there and run the reconstruction again.",
        kConfigFileName};
  }
  // Every later step needs all of the calibration: it is checked before the
  // photos, against the camera's size in photo 1's header when that tells it
  // (a PNG file), otherwise once the photos are loaded.
  const cv::Size header = pngImageSize(photoPath(0));
  std::vector<CalibrationProblem> problems = calibrationProblems(header);
  if (!problems.empty()) return calibrationFailure(problems);
  setPatternCounts();
  if (std::optional<InputFailure> failure = loadCamImgs()) return failure;
  if (cv::Size(cam->width, cam->height) != header) {
    problems = calibrationProblems();
    if (!problems.empty()) {
      unloadCamImgs();
      return calibrationFailure(problems);
    }
  }
  // Warnings only: the check reads the photos and changes nothing.
  publishScanCheck(checkScan(camImgs, {proj->width, proj->height}, imgPath,
                             countNumberedPhotos(imgPath)),
                   kOutputFolder);
  computeProjCenter(*cam, *proj);
  if (method == ReconstructionMethod::precise) {
    runPreciseSteps(*this, afterDecoding);
    return std::nullopt;
  }
  decoded = GrayCodeDecoder().decode(decodingInput(), &std::cout);
  if (afterDecoding) afterDecoding();
  // Triangulation reads the decoded maps, not the photos: releasing them first
  // keeps 80 MB (42 photos of 1600 x 1200) out of the run's peak.
  unloadCamImgs();
  computeCloud();
  return std::nullopt;
}

std::unique_ptr<Reconstructor> prepareReconstruction(const Settings& settings) {
  auto reconstructor = std::make_unique<Reconstructor>();
  reconstructor->loadCalibration(settings.projWidth, settings.projHeight);
  reconstructor->setImgPath();
  reconstructor->blackThreshold = settings.blackThreshold;
  reconstructor->whiteThreshold = settings.whiteThreshold;
  return reconstructor;
}

namespace {

// The library's own loops run on the thread that calls them, which holds a
// permit: the task's threads are then all there are. Restores the library's
// setting at the end.
class LibraryThreadsOff {
 public:
  LibraryThreadsOff() : previous_(cv::getNumThreads()) { cv::setNumThreads(0); }
  ~LibraryThreadsOff() { cv::setNumThreads(previous_); }
  LibraryThreadsOff(const LibraryThreadsOff&) = delete;
  LibraryThreadsOff& operator=(const LibraryThreadsOff&) = delete;

 private:
  int previous_;
};

}  // namespace

TaskResult reconstruct(const Settings& settings, ReconstructionMethod method) {
  const bool precise = method == ReconstructionMethod::precise;
  // The default method's console stays as it always was.
  if (precise) std::cout << "Reconstructing with the precise method (sub-pixel decoding).\n";
  // At most workerThreadCount() threads work at once (SLSCAN_THREADS).
  const LibraryThreadsOff libraryThreads;
  const WorkPermit permit;
  std::unique_ptr<Reconstructor> reconstructor = prepareReconstruction(settings);
  if (precise) loadProjectorDistortion(*reconstructor);
  reconstructor->method = method;
  // mask.png, columns.png and rows.png are written while the cloud is
  // computed (by the precise method, whose mask is final only with the cloud:
  // while the cloud is written). Declared after the model, the writer is
  // waited for before the maps it reads go, whichever way this function is
  // left.
  std::future<std::string> decodingImages;
  if (std::optional<InputFailure> failure = reconstructor->runReconstruction(
          [&] { decodingImages = startDecodingImages(*reconstructor); })) {
    return *failure;
  }
  SLSCAN_CHECK(reconstructor->camPointCloud);  // the run either made it or returned its failure
  // The PLY and the depth image are written while the text cloud is formatted
  // and written.
  RunSummary summary;
  std::future<std::string> cloudOutputs = std::async(std::launch::async, [&] {
    const WorkPermit writerPermit;
    return writeCloudOutputs(*reconstructor, &summary);
  });
  const bool exported = reconstructor->camPointCloud->exportXYZRGB();
  std::string failures;
  {
    const PermitLent waiting;
    failures = cloudOutputs.get() + (decodingImages.valid() ? decodingImages.get() : std::string());
  }
  if (!failures.empty()) std::cout << "Not written:\n" << failures;
  if (!exported) return 1;
  summary.numOfFilesNotWritten =
      static_cast<int>(std::count(failures.begin(), failures.end(), '\n'));
  std::cout << formatRunSummary(summary, precise ? "precise" : "");
  if (!precise) std::cout << preciseMethodNotes(*reconstructor);
  std::cout << std::flush;
  return failures.empty() ? 0 : 1;
}

}  // namespace slscan

/*
 * Runs the precise method's own steps on a Reconstructor, which carries the state between them:
 * decoding fills its maps and mask, then the cloud step reads both, clears the mask where
 * triangulation fails and fills camPointCloud. loadProjectorDistortion has to run before the
 * calibration problems are looked at, since it only records what it finds. preciseMethodNotes
 * stands apart: it serves the default method and changes nothing in the Reconstructor.
 */
#include "reconstruction/precise_reconstruction.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "decoding/reconstructor.h"
#include "decoding/subpixel_decoding.h"
#include "platform/check.h"
#include "platform/worker_threads.h"
#include "reconstruction/calibration_check.h"
#include "reconstruction/calibration_files.h"
#include "triangulation/precise_triangulation.h"

namespace slscan {

namespace {

// A decoded row farther than this from where the column puts the point,
// projector pixels, means a wrong code. Calibrations of real rigs leave a few
// tenths of a pixel.
constexpr double kMaxProjectorResidual = 1.5;

}  // namespace

void loadProjectorDistortion(Reconstructor& r) {
  std::error_code error;
  // With the error code passed in, a path that cannot be examined counts as missing instead of
  // throwing.
  if (!std::filesystem::exists(kProjDistortionPath, error)) {
    std::cout << kProjDistortionPath
              << " not found: the projector uses the camera's lens distortion.\n";
    return;
  }
  std::string problem;
  if (loadMatrix(5, 1, r.proj->distortion, kProjDistortionPath, &problem) != 1) {
    r.calibrationErrors.emplace_back(kProjDistortionPath, problem);
    return;
  }
  problem = distortionProblem(r.proj->distortion);
  if (!problem.empty()) r.calibrationErrors.emplace_back(kProjDistortionPath, problem);
}

std::string preciseMethodNotes(const Reconstructor& r) {
  const char* const uses =
      "; the precise method uses it (slscan --precise, slscan reconstruct --precise).\n";
  std::string notes;
  cv::Mat projector;
  // Read into a local matrix, so the projector's coefficients in r stay as they are; a file that
  // cannot be read gives no note, nor does one holding only zeros.
  if (readMatrixFile(5, 1, projector, kProjDistortionPath).empty() &&
      cv::countNonZero(projector) > 0) {
    notes += std::string("Note: ") + kProjDistortionPath +
             " holds the projector's own lens distortion, which the default method leaves out" +
             uses;
  }
  // k3 is the fifth coefficient; the size test keeps the access inside the matrix, and any other
  // size counts as no k3.
  const float k3 = r.cam && r.cam->distortion.total() == 5 ? r.cam->distortion.at<float>(4) : 0;
  if (k3 != 0) {
    std::ostringstream k3Text;
    k3Text << k3;
    notes += "Note: the default method leaves out k3 = " + k3Text.str() + " of " +
             kCamDistortionPath + uses;
  }
  return notes;
}

void runPreciseSteps(Reconstructor& r, const std::function<void()>& afterDecoding) {
  r.decoded = SubpixelDecoder().decode(r.decodingInput(), &std::cout);
  // Triangulation reads the decoded maps, not the photos.
  r.unloadCamImgs();
  computePreciseCloud(r);
  // The cloud's check of the rows leaves the mask final only now.
  if (afterDecoding) afterDecoding();
}

void computePreciseCloud(Reconstructor& r) {
  const int w = r.cam->width;
  const int h = r.cam->height;
  SLSCAN_CHECK(r.decoded.width == w && r.decoded.height == h);
  r.camPointCloud = std::make_unique<PointCloud>(w, h, true);
  const StereoGeometry geometry = stereoGeometryOf(*r.cam, *r.proj);
  std::cout << "Computing 3D Cloud..." << std::flush;
  constexpr int kBlockWidth = 8;
  // Rounded up so that the last block takes the remaining columns: 1601 columns give 201 blocks,
  // the last with a single column. A pixel belongs to one block only, so the threads write
  // different mask bytes and cloud cells and need no lock.
  runBlocks((w + kBlockWidth - 1) / kBlockWidth, workerThreadCount(), [&](int b) {
    for (int x = b * kBlockWidth; x < std::min(w, (b + 1) * kBlockWidth); ++x) {
      for (int y = 0; y < h; ++y) {
        const std::size_t i = r.decoded.index(x, y);
        std::uint8_t& decoded = r.decoded.mask[i];
        if (decoded == 0) continue;
        Point3D point;
        if (!triangulatePrecisely(geometry, {static_cast<double>(x), static_cast<double>(y)},
                                  {r.decoded.decodedCols[i], r.decoded.decodedRows[i]},
                                  kMaxProjectorResidual, &point)) {
          // decoded refers to the mask entry itself, so this takes the pixel out of the final
          // mask; its cloud cell stays empty.
          decoded = 0;
          continue;
        }
        // OpenCV takes the row before the column, and the pixel comes as blue, green, red.
        const cv::Vec3b bgr = r.colorImg.at<cv::Vec3b>(y, x);
        r.camPointCloud->setPoint(x, y, point,
                                  {static_cast<double>(bgr[0]), static_cast<double>(bgr[1]),
                                   static_cast<double>(bgr[2])});
      }
    }
  });
  std::cout << "done!\n";
}

}  // namespace slscan

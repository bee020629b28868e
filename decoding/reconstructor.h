#pragma once

// One run of task 2: the camera and projector geometry, the scan's photos, the
// per-pixel results and the point cloud.
//
// Pixels are (x, y) = (column, row); W x H is the camera image size. The mask
// and the decoded maps are held in decoded (their layout: decoded_maps.h).
//
// The operations live beside the step they belong to:
//   decoding/reconstructor.cpp           setImgPath, setPatternCounts, loadCamImgs,
//                                        unloadCamImgs (the photos), getProjPlaneNormal (the
//                                        light planes, triangulation/projector_planes.h)
//   decoding/pattern_decoding.cpp        computeShadows, getProjPixel, decodePatterns (thin
//                                        wrappers over the default decoder)
//   reconstruction/calibration_files.cpp loadCalibration, calibrationProblems
//   reconstruction/cloud_computation.cpp computeCloud
//   reconstruction/reconstruct_task.cpp  runReconstruction (the run's order)
// so whatever calls the last three links slscan_reconstruction.

#include <cstdint>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "decoding/decoded_maps.h"
#include "decoding/pattern_decoder.h"
#include "decoding/reconstruction_method.h"
#include "output/point_cloud.h"
#include "platform/input_failure.h"
#include "triangulation/points.h"
#include "triangulation/virtual_camera.h"

namespace slscan {

// (path, what was wrong) of a calibration file.
using CalibrationProblem = std::pair<std::string, std::string>;

class Reconstructor {
 public:
  // Appends "reconstruction/dataSet/", "." and "png" to the three path texts.
  void setImgPath();
  // Loads photos 1 ... numberOfImgs as gray images into camImgs, photo 1 also
  // in colour into colorImg, and takes the camera size from photo 1 when cam
  // has none. A missing, unreadable or cut-off photo, or one whose size
  // differs from photo 1, is returned as a failure (status -1) naming the
  // lowest such photo; the shell reports it.
  // Photos are decoded in parallel.
  [[nodiscard]] std::optional<InputFailure> loadCamImgs();
  void unloadCamImgs();

  // Creates cam and proj from the five files in reconstruction/input/ and the
  // projector size (pixels, the settings'). Reports each file it cannot read
  // and goes on; calibrationProblems() then says what is wrong.
  void loadCalibration(int projWidth, int projHeight);
  // Why the loaded calibration cannot be used, in file order: each file that
  // cannot be read, or whose values no real device has (calibration_check.h),
  // then the focal lengths and principal points against the image sizes: the
  // projector's, and the camera's (camImageSize while cam has none; 0 x 0
  // when not known). Empty when it can be used.
  std::vector<CalibrationProblem> calibrationProblems(cv::Size camImageSize = {}) const;

  // decoded.mask = 1 where white minus black exceeds blackThreshold.
  void computeShadows();
  // Decoded projector column and row of camera pixel (x, y); error is set when
  // a bit is unreliable or the column lies beyond the projector width.
  Point2D getProjPixel(int x, int y, bool& error) const;
  // Fills the decoded maps for the lit pixels and clears the mask of those
  // that cannot be decoded; in parallel over blocks of columns.
  void decodePatterns();

  // Unit normal, in camera coordinates, of the light plane of projector column
  // (isRow false) or row (isRow true) index; length is the far end of the line
  // in projector pixels (the projector height for a column, its width for a
  // row). Any index is accepted.
  Point3D getProjPlaneNormal(float index, int length, bool isRow) const;

  // Triangulates every pixel left in the mask into camPointCloud. Columns are
  // split over workerThreadCount() threads; the cloud and the progress shown
  // on the console are the same for any count.
  void computeCloud();

  // Counts from the pattern set, photos, centres, decoding (by the decoder of
  // method: GrayCodeDecoder or SubpixelDecoder), release of the photos, cloud,
  // in this order. Returns the failure, before the photos, when the calibration
  // or the projector size is unusable, or that of the photos; nothing is
  // computed after a failure. afterDecoding, when given, runs once the decoded
  // maps and the mask are final: before the cloud, or after it with the precise
  // method (whose cloud clears the mask of pixels whose row disagrees with their
  // column); whatever it starts must end before the object goes.
  [[nodiscard]] std::optional<InputFailure> runReconstruction(
      const std::function<void()>& afterDecoding = {});
  // numOfColBits, numOfRowBits and numberOfImgs of a pattern set of the
  // projector's size (its images are not made).
  void setPatternCounts();
  // The photos, the pattern counts, the projector size and the thresholds, as
  // a decoder takes them.
  DecodingInput decodingInput() const;

  std::unique_ptr<VirtualCamera> proj;
  std::unique_ptr<VirtualCamera> cam;
  std::unique_ptr<PointCloud> camPointCloud;  // W x H cells with colours
  std::string imgPath;
  std::string imgSuffix;
  std::string imgType;
  int numberOfImgs = 0;
  int numOfColBits = 0;
  int numOfRowBits = 0;
  int blackThreshold = 0;        // gray levels
  int whiteThreshold = 0;        // gray levels
  std::vector<cv::Mat> camImgs;  // 8-bit gray photos in pattern order; empty = absent
  // precise: sub-pixel decoding and both lens models in place of the default
  // steps from the shadows on.
  ReconstructionMethod method = ReconstructionMethod::standard;
  cv::Mat colorImg;  // photo 1 (all-white pattern), 8-bit BGR
  // mask (1 = lit and decodable), litMask (lit, before decoding), decodedCols
  // and decodedRows.
  DecodedMaps decoded;
  // Each file loadCalibration could not use.
  std::vector<CalibrationProblem> calibrationErrors;
  bool pathSet = false;

 private:
  // The file of photo slot (slot + 1 in the name).
  std::string photoPath(int slot) const;
};

}  // namespace slscan

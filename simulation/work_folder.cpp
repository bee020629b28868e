/*
 * Puts a virtual scan on disk. makeWorkFolder makes the folders first, since the later steps write
 * into them, then removes an old cloud, computes the truth, writes settings, calibration, rig and
 * truth, and renders the photos last. Steps report through a text that is empty on success; the
 * first failure ends the work and leaves what was already written. writeCalibrationFiles and
 * copyCalibrationFiles keep the same set of names and both end by clearing a projector lens file
 * that does not belong.
 */
#include "simulation/work_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "config/settings.h"
#include "patterns/gray_codes.h"
#include "simulation/calibration_comparison.h"
#include "simulation/ground_truth.h"
#include "simulation/photo_renderer.h"

namespace slscan {

namespace {

// The one optional calibration file. Its mere presence gives the projector a lens of its own, so
// leaving it out is not enough: an old one has to be removed.
const char* const kProjDistortionFile = "proj_distortion.txt";

// Removes a file that may not be there.
std::string removeFile(const std::string& path) {
  // errno counts only once remove has failed. ENOENT is a success here, as the file is gone either
  // way.
  if (std::remove(path.c_str()) == 0 || errno == ENOENT) return "";
  return "cannot remove " + path + ": " + std::strerror(errno);
}

// Nine significant digits identify a float: 0.1 at single precision is written as 0.100000001 and
// reads back as the same float. This holds because the rig's values were rounded to float
// beforehand.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

std::string matrixText(const double* values, int rows, int cols) {
  std::string text;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      // Adding 0.0 turns -0.0 into 0.0 and leaves other values alone. makeRig produces such a zero
      // when it negates the y part of T in the horizontal preset.
      text += number(values[r * cols + c] + 0.0);  // no "-0"
      text += c + 1 < cols ? " " : "\n";
    }
  }
  return text;
}

std::string intrinsicsText(const PinholeLens& lens) {
  const double m[9] = {lens.fx, 0, lens.cx, 0, lens.fy, lens.cy, 0, 0, 1};
  return matrixText(m, 3, 3);
}

// The order is OpenCV's, with k3 after the tangential terms, one number to a line.
std::string distortionText(const PinholeLens& lens) {
  const double distortion[5] = {lens.k1, lens.k2, lens.p1, lens.p2, lens.k3};
  return matrixText(distortion, 5, 1);
}

}  // namespace

std::string writeCalibrationFiles(const std::string& folder, const VirtualRig& rig) {
  // copyCalibrationFiles looks for these very names, so the spelling must agree in both lists.
  std::vector<std::pair<const char*, std::string>> files = {
      {"cam_matrix.txt", intrinsicsText(rig.camera)},
      {"cam_distortion.txt", distortionText(rig.camera)},
      {"proj_matrix.txt", intrinsicsText(rig.projector)},
      {"proj_rotation_matrix.txt", matrixText(rig.rotation.val, 3, 3)},
      {"proj_trans_vectror.txt", matrixText(rig.translation.val, 3, 1)},
  };
  if (hasOwnProjectorLens(rig))
    files.emplace_back(kProjDistortionFile, distortionText(rig.projector));
  for (const auto& [name, text] : files) {
    const std::string error = writeTextFile(folder + "/" + name, text);
    if (!error.empty()) return error;
  }
  // One of an earlier rig would give the projector a lens it does not have.
  return hasOwnProjectorLens(rig) ? "" : removeFile(folder + "/" + kProjDistortionFile);
}

std::string copyCalibrationFiles(const std::string& from, const std::string& to) {
  // Only whether the set can be read matters; the values are dropped and the files are copied as
  // bytes, which keeps their digits unchanged.
  VirtualRig readable;
  std::string error = readCalibrationFiles(from, &readable);
  if (!error.empty()) return error;
  std::vector<std::pair<std::string, std::string>> files;
  for (const char* name :
       {"cam_matrix.txt", "cam_distortion.txt", "proj_matrix.txt", "proj_rotation_matrix.txt",
        "proj_trans_vectror.txt", kProjDistortionFile}) {
    std::ifstream file(from + "/" + name, std::ios::binary);
    if (!file) continue;  // only proj_distortion.txt may be missing: read above
    std::ostringstream content;
    content << file.rdbuf();
    files.emplace_back(name, content.str());
  }
  // Writing starts once all contents are in memory, so a source that cannot be read leaves the
  // target untouched, and from and to may be the same folder.
  for (const auto& [name, content] : files) {
    error = writeTextFile(to + "/" + name, content);
    if (!error.empty()) return error;
  }
  // Works because the optional file is last in the list of names: it is at the back exactly when
  // it was found. Keep it last when adding a name.
  return files.back().first == kProjDistortionFile ? ""
                                                   : removeFile(to + "/" + kProjDistortionFile);
}

cv::Mat projectorCalibrationImage(int width, int height) {
  cv::Mat image(height, width, CV_8UC3, cv::Scalar::all(255));
  // At least 1, since a side under 10 pixels would give a square of 0 and a division by zero
  // below.
  const int square = std::max(1, std::min(width, height) / 10);
  // Two squares fewer than fit leave a white border around the board. For 1024 x 768 the square is
  // 76, the board 11 x 8 squares, and the margins are 94 at the left and 80 at the top.
  const int cols = std::max(1, width / square - 2), rows = std::max(1, height / square - 2);
  const int left = (width - cols * square) / 2, top = (height - rows * square) / 2;
  for (int y = 0; y < rows * square; ++y) {
    for (int x = 0; x < cols * square; ++x) {
      if ((x / square + y / square) % 2 == 0) {
        image.at<cv::Vec3b>(top + y, left + x) = cv::Vec3b(0, 0, 0);
      }
    }
  }
  return image;
}

std::string makeWorkFolder(const std::string& folder, const VirtualRig& rig,
                           const PhotoProgress& progress, const slscan::CaptureFaults& faults) {
  for (const char* sub : {"reconstruction/input", "reconstruction/dataSet", "reconstruction/output",
                          "gray", "scan/camCalib", "scan/projCalib", "scan/dataSet", "truth"}) {
    const std::string error = makeFolderTree(folder + "/" + sub);
    if (!error.empty()) return error;
  }

  // A cloud of an earlier scan in the folder would be measured against this
  // scene: the output folder starts empty.
  const std::string oldCloud = folder + "/" + kCloudFile;
  if (std::remove(oldCloud.c_str()) != 0 && errno != ENOENT) {
    return "cannot remove the earlier cloud " + oldCloud + ": " + std::strerror(errno);
  }

  const std::string config = rigConfigText(rig);

  const GroundTruth truth = computeGroundTruth(rig);
  cv::Mat litImage(truth.height, truth.width, CV_8U);
  // A newly made cv::Mat has no gaps between rows, so one index runs through the image: at width
  // 1600, i = 1601 is row 1, column 1. truth.lit must therefore be stored row by row at the same
  // size.
  for (std::size_t i = 0; i < truth.lit.size(); ++i) litImage.data[i] = truth.lit[i] ? 255 : 0;

  std::string error = writeTextFile(folder + "/" + kConfigFileName, config);
  if (error.empty()) error = writeCalibrationFiles(folder + "/reconstruction/input", rig);
  if (error.empty()) {
    error = writePngFile(folder + "/scan/cal.png",
                         projectorCalibrationImage(rig.projector.width, rig.projector.height));
  }
  if (error.empty()) error = writeRigFile(folder + "/" + kRigFile, rig);
  if (error.empty()) {
    const std::string path = folder + "/" + kGroundTruthFile;
    error = writeGroundTruth(path, truth);
    if (!error.empty()) error = path + ": " + error;
  }
  if (error.empty()) error = writePngFile(folder + "/truth/lit.png", litImage);
  if (!error.empty()) return error;

  GrayCodes patterns(rig.projector.width, rig.projector.height);
  patterns.generateGrays();
  std::vector<cv::Mat> images;
  std::vector<std::uint64_t> seeds;
  std::vector<std::string> paths;
  std::vector<slscan::PhotoExposure> exposures;
  const int count = patterns.getNumOfImgs();
  // k counts from 0 for the noise seed, while file names and faults count from 1: k = 0 gives
  // 1.png. The pattern shown comes from shownPattern, so a fault can put another one in its place.
  for (int k = 0; k < count; ++k) {
    images.push_back(patterns.getImg(slscan::shownPattern(faults, k + 1)));
    seeds.push_back(photoNoiseSeed(rig.seed, static_cast<std::uint64_t>(k)));
    paths.push_back(folder + "/reconstruction/dataSet/" + std::to_string(k + 1) + ".png");
    exposures.push_back(slscan::photoExposure(faults, k + 1, count));
  }
  // The four lists run in parallel, entry k of each describing the same photo.
  return writePhotos(rig, images, seeds, paths, progress, kPhotoBatch, exposures);
}

}  // namespace slscan

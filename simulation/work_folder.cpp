#include "simulation/work_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "config/settings.h"
#include "patterns/gray_codes.h"
#include "simulation/ground_truth.h"
#include "simulation/photo_renderer.h"

namespace slscan {

namespace {

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

std::string matrixText(const double* values, int rows, int cols) {
  std::string text;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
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

std::string distortionText(const PinholeLens& lens) {
  const double distortion[5] = {lens.k1, lens.k2, lens.p1, lens.p2, lens.k3};
  return matrixText(distortion, 5, 1);
}

}  // namespace

std::string writeCalibrationFiles(const std::string& folder, const VirtualRig& rig) {
  std::vector<std::pair<const char*, std::string>> files = {
      {"cam_matrix.txt", intrinsicsText(rig.camera)},
      {"cam_distortion.txt", distortionText(rig.camera)},
      {"proj_matrix.txt", intrinsicsText(rig.projector)},
      {"proj_rotation_matrix.txt", matrixText(rig.rotation.val, 3, 3)},
      {"proj_trans_vectror.txt", matrixText(rig.translation.val, 3, 1)},
  };
  if (hasOwnProjectorLens(rig))
    files.emplace_back("proj_distortion.txt", distortionText(rig.projector));
  for (const auto& [name, text] : files) {
    const std::string error = writeTextFile(folder + "/" + name, text);
    if (!error.empty()) return error;
  }
  return "";
}

cv::Mat projectorCalibrationImage(int width, int height) {
  cv::Mat image(height, width, CV_8UC3, cv::Scalar::all(255));
  const int square = std::max(1, std::min(width, height) / 10);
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
                           const PhotoProgress& progress) {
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
  for (int k = 0; k < patterns.getNumOfImgs(); ++k) {
    images.push_back(patterns.getImg(k));
    seeds.push_back(photoNoiseSeed(rig.seed, static_cast<std::uint64_t>(k)));
    paths.push_back(folder + "/reconstruction/dataSet/" + std::to_string(k + 1) + ".png");
  }
  return writePhotos(rig, images, seeds, paths, progress);
}

}  // namespace slscan

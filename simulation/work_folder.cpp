#include "simulation/work_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "app/settings.h"
#include "patterns/gray_codes.h"
#include "platform/file_writer.h"
#include "simulation/ground_truth.h"
#include "simulation/photo_renderer.h"

namespace fs = std::filesystem;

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

// mkdir -p; an empty text on success.
std::string makeFolders(const std::string& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (!error) return "";
  fs::path part;
  for (const fs::path& name : fs::path(path)) {
    part /= name;
    std::error_code ignored;
    if (fs::exists(part, ignored) && !fs::is_directory(part, ignored)) {
      return part.string() + " is a file, not a folder";
    }
  }
  return "cannot make the folder " + path + ": " + error.message();
}

std::string writePng(const std::string& path, const cv::Mat& image) {
  std::vector<uchar> bytes;
  if (!cv::imencode(".png", image, bytes)) return path + ": the image cannot be encoded";
  const std::string error =
      writeFileAtomically(path, reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return error.empty() ? "" : path + ": " + error;
}

std::string writeText(const std::string& path, const std::string& text) {
  const std::string error = writeFileAtomically(path, text);
  return error.empty() ? "" : path + ": " + error;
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
    const std::string error = writeText(folder + "/" + name, text);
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
    const std::string error = makeFolders(folder + "/" + sub);
    if (!error.empty()) return error;
  }

  // A cloud of an earlier scan in the folder would be measured against this
  // scene: the output folder starts empty.
  const std::string oldCloud = folder + "/" + kCloudFile;
  if (std::remove(oldCloud.c_str()) != 0 && errno != ENOENT) {
    return "cannot remove the earlier cloud " + oldCloud + ": " + std::strerror(errno);
  }

  Settings rigSettings = defaultSettings();
  rigSettings.projWidth = rig.projector.width;
  rigSettings.projHeight = rig.projector.height;
  rigSettings.camWidth = rig.camera.width;
  rigSettings.camHeight = rig.camera.height;
  const std::string config = configDocument(rigSettings);

  cv::FileStorage rigFile(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
  writeRig(rigFile, rig);
  const GroundTruth truth = computeGroundTruth(rig);
  cv::Mat litImage(truth.height, truth.width, CV_8U);
  for (std::size_t i = 0; i < truth.lit.size(); ++i) litImage.data[i] = truth.lit[i] ? 255 : 0;

  std::string error = writeText(folder + "/" + kConfigFileName, config);
  if (error.empty()) error = writeCalibrationFiles(folder + "/reconstruction/input", rig);
  if (error.empty()) {
    error = writePng(folder + "/scan/cal.png",
                     projectorCalibrationImage(rig.projector.width, rig.projector.height));
  }
  if (error.empty()) error = writeText(folder + "/" + kRigFile, rigFile.releaseAndGetString());
  if (error.empty()) {
    const std::string path = folder + "/" + kGroundTruthFile;
    error = writeGroundTruth(path, truth);
    if (!error.empty()) error = path + ": " + error;
  }
  if (error.empty()) error = writePng(folder + "/truth/lit.png", litImage);
  if (!error.empty()) return error;

  GrayCodes patterns(rig.projector.width, rig.projector.height);
  patterns.generateGrays();
  const int total = patterns.getNumOfImgs();
  // Photos in batches: one pass over the scene serves a whole batch, and the
  // batch bounds the memory the photos take.
  constexpr int kBatch = 14;
  std::mutex mutex;
  int done = 0;
  std::string firstError;
  for (int first = 0; first < total && firstError.empty(); first += kBatch) {
    const int count = std::min(kBatch, total - first);
    std::vector<cv::Mat> images;
    std::vector<std::uint64_t> seeds;
    for (int k = first; k < first + count; ++k) {
      images.push_back(patterns.getImg(k));
      seeds.push_back(photoNoiseSeed(rig.seed, static_cast<std::uint64_t>(k)));
    }
    const std::vector<cv::Mat> photos = renderPhotos(rig, images, seeds);
    // The PNG encoder is single-threaded: encode the photos side by side.
    cv::parallel_for_(cv::Range(0, count), [&](const cv::Range& range) {
      for (int n = range.start; n < range.end; ++n) {
        const int photo = first + n + 1;
        const std::string photoError = writePng(
            folder + "/reconstruction/dataSet/" + std::to_string(photo) + ".png", photos[n]);
        std::lock_guard<std::mutex> lock(mutex);
        ++done;
        if (!photoError.empty() && firstError.empty()) firstError = photoError;
        if (progress) progress(photo, done, total);
      }
    });
  }
  return firstError;
}

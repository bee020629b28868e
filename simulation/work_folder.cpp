#include "simulation/work_folder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "app/settings.h"
#include "patterns/gray_codes.h"
#include "platform/file_writer.h"
#include "platform/image_file.h"
#include "simulation/ground_truth.h"
#include "simulation/photo_renderer.h"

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

// mkdir -p; an empty text on success.
std::string makeFolders(const std::string& path) {
  for (std::size_t end = 1; end <= path.size(); ++end) {
    if (end != path.size() && path[end] != '/') continue;
    const std::string part = path.substr(0, end);
    struct stat info {};
    if (stat(part.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return part + " is a file, not a folder";
      continue;
    }
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      return "cannot make the folder " + part + ": " + std::strerror(errno);
    }
  }
  return "";
}

std::string writePng(const std::string& path, const cv::Mat& image) {
  std::vector<uchar> bytes;
  if (!encodePng(image, bytes)) return path + ": the image cannot be encoded";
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
  // The files hold one set of coefficients, read for both lenses.
  assert(rig.projector.k1 == rig.camera.k1 && rig.projector.k2 == rig.camera.k2 &&
         rig.projector.p1 == rig.camera.p1 && rig.projector.p2 == rig.camera.p2);
  const double distortion[5] = {rig.camera.k1, rig.camera.k2, rig.camera.p1, rig.camera.p2, 0};
  const std::pair<const char*, std::string> files[] = {
      {"cam_matrix.txt", intrinsicsText(rig.camera)},
      {"cam_distortion.txt", matrixText(distortion, 5, 1)},
      {"proj_matrix.txt", intrinsicsText(rig.projector)},
      {"proj_rotation_matrix.txt", matrixText(rig.rotation.val, 3, 3)},
      {"proj_trans_vectror.txt", matrixText(rig.translation.val, 3, 1)},
  };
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

  const Settings saved = settings;
  resetSettings();
  settings.projWidth = rig.projector.width;
  settings.projHeight = rig.projector.height;
  settings.camWidth = rig.camera.width;
  settings.camHeight = rig.camera.height;
  const std::string config = configDocument();
  settings = saved;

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

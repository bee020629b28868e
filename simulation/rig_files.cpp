#include "simulation/rig_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <opencv2/imgcodecs.hpp>

#include "app/settings.h"
#include "platform/file_writer.h"
#include "simulation/photo_renderer.h"

std::string makeFolderTree(const std::string& path) {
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

std::string writePngFile(const std::string& path, const cv::Mat& image) {
  std::vector<uchar> bytes;
  if (!cv::imencode(".png", image, bytes)) return path + ": the image cannot be encoded";
  const std::string error =
      writeFileAtomically(path, reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return error.empty() ? "" : path + ": " + error;
}

std::string writeTextFile(const std::string& path, const std::string& text) {
  const std::string error = writeFileAtomically(path, text);
  return error.empty() ? "" : path + ": " + error;
}

std::string writePhotos(const VirtualRig& rig, const std::vector<cv::Mat>& projectorImages,
                        const std::vector<std::uint64_t>& noiseSeeds,
                        const std::vector<std::string>& paths, const PhotoProgress& progress,
                        int batchSize) {
  assert(projectorImages.size() == noiseSeeds.size() && paths.size() == noiseSeeds.size());
  const int total = static_cast<int>(projectorImages.size());
  std::mutex mutex;
  int done = 0;
  std::string firstError;
  for (int first = 0; first < total && firstError.empty(); first += batchSize) {
    const int count = std::min(batchSize, total - first);
    const std::vector<cv::Mat> images(projectorImages.begin() + first,
                                      projectorImages.begin() + first + count);
    const std::vector<std::uint64_t> seeds(noiseSeeds.begin() + first,
                                           noiseSeeds.begin() + first + count);
    const std::vector<cv::Mat> photos = renderPhotos(rig, images, seeds);
    // The PNG encoder is single-threaded: encode the photos side by side.
    cv::parallel_for_(cv::Range(0, count), [&](const cv::Range& range) {
      for (int n = range.start; n < range.end; ++n) {
        const std::string photoError = writePngFile(paths[first + n], photos[n]);
        std::lock_guard<std::mutex> lock(mutex);
        ++done;
        if (!photoError.empty() && firstError.empty()) firstError = photoError;
        if (progress) progress(first + n + 1, done, total);
      }
    });
  }
  return firstError;
}

std::string rigConfigText(const VirtualRig& rig) {
  const Settings saved = settings;
  resetSettings();
  settings.projWidth = rig.projector.width;
  settings.projHeight = rig.projector.height;
  settings.camWidth = rig.camera.width;
  settings.camHeight = rig.camera.height;
  const std::string config = configDocument();
  settings = saved;
  return config;
}

/*
 * Puts a rig's data on disk: folders, PNG photos and text. Content is completed in memory before
 * writeFileAtomically gets it, and functions that can fail return a text, empty for success. The
 * longest path is writePhotos, which renders a batch, applies the exposures, then encodes and
 * writes the photos in parallel.
 */
#include "simulation/rig_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "config/settings.h"
#include "platform/check.h"
#include "platform/file_writer.h"
#include "platform/image_file.h"
#include "simulation/photo_renderer.h"

namespace slscan {

namespace fs = std::filesystem;

std::string makeFolderTree(const std::string& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (!error) return "";
  // Walks down from the top to find a more telling reason: for a/b/c where b is a file, the text
  // names a/b.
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

std::string writePngFile(const std::string& path, const cv::Mat& image) {
  std::vector<uchar> bytes;
  if (!encodePng(image, bytes)) return path + ": the image cannot be encoded";
  const std::string error =
      writeFileAtomically(path, reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return error.empty() ? "" : path + ": " + error;
}

std::string writeTextFile(const std::string& path, const std::string& text) {
  const std::string error = writeFileAtomically(path, text);
  return error.empty() ? "" : path + ": " + error;
}

std::string writeRigFile(const std::string& path, const VirtualRig& rig) {
  // With MEMORY the name only selects the YAML format; no file is opened.
  cv::FileStorage storage(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
  writeRig(storage, rig);
  return writeTextFile(path, storage.releaseAndGetString());
}

// Batches limit how many photos are in memory at once: 10 photos with a batchSize of 4 go as 4, 4
// and 2. batchSize is the loop's step, so it must be at least 1.
std::string writePhotos(const VirtualRig& rig, const std::vector<cv::Mat>& projectorImages,
                        const std::vector<std::uint64_t>& noiseSeeds,
                        const std::vector<std::string>& paths, const PhotoProgress& progress,
                        int batchSize, const std::vector<slscan::PhotoExposure>& exposures) {
  SLSCAN_CHECK(projectorImages.size() == noiseSeeds.size() && paths.size() == noiseSeeds.size());
  SLSCAN_CHECK(exposures.empty() || exposures.size() == paths.size());
  const int total = static_cast<int>(projectorImages.size());
  std::mutex mutex;
  int done = 0;
  std::string firstError;
  // After an error the current batch still runs to its end, but no further one starts.
  for (int first = 0; first < total && firstError.empty(); first += batchSize) {
    const int count = std::min(batchSize, total - first);
    const std::vector<cv::Mat> images(projectorImages.begin() + first,
                                      projectorImages.begin() + first + count);
    const std::vector<std::uint64_t> seeds(noiseSeeds.begin() + first,
                                           noiseSeeds.begin() + first + count);
    std::vector<cv::Mat> photos = renderPhotos(rig, images, seeds);
    for (int n = 0; n < count && !exposures.empty(); ++n) {
      const slscan::PhotoExposure& exposure = exposures[first + n];
      if (exposure.gain != 1 || exposure.offset != 0) {
        // Keeps the 8-bit depth and saturates: with gain 1.5 and offset 10, 100 becomes 160 and
        // 200 becomes 255.
        photos[n].convertTo(photos[n], -1, exposure.gain, exposure.offset);
      }
    }
    // The PNG encoder is single-threaded: encode the photos side by side.
    cv::parallel_for_(cv::Range(0, count), [&](const cv::Range& range) {
      for (int n = range.start; n < range.end; ++n) {
        const std::string photoError = writePngFile(paths[first + n], photos[n]);
        // Guards done and firstError, and lets progress run on one thread at a time. Photos may
        // finish out of order, so progress gets both the photo's number and the count done.
        std::lock_guard<std::mutex> lock(mutex);
        ++done;
        if (!photoError.empty() && firstError.empty()) firstError = photoError;
        if (progress) progress(first + n + 1, done, total);
      }
    });
  }
  return firstError;
}

// Only the image sizes come from the rig; the other settings keep their defaults.
std::string rigConfigText(const VirtualRig& rig) {
  Settings rigSettings = defaultSettings();
  rigSettings.projWidth = rig.projector.width;
  rigSettings.projHeight = rig.projector.height;
  rigSettings.camWidth = rig.camera.width;
  rigSettings.camHeight = rig.camera.height;
  return configDocument(rigSettings);
}

}  // namespace slscan

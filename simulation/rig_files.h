#pragma once

// Writing the rig's folders and files: each file whole or not at all, and
// batches of rendered photos encoded side by side.

#include <cstdint>
#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "simulation/capture_faults.h"
#include "simulation/virtual_rig.h"

namespace slscan {

// Each returns an empty text on success, otherwise what could not be written
// and why.
// mkdir -p.
std::string makeFolderTree(const std::string& path);
std::string writePngFile(const std::string& path, const cv::Mat& image);
std::string writeTextFile(const std::string& path, const std::string& text);

// Called after each photo is written, with the photo's number (from 1), the
// number written so far and the number of photos; never concurrently.
using PhotoProgress = std::function<void(int photo, int done, int total)>;

inline constexpr int kPhotoBatch = 14;

// Renders the photo of projector image k with noise seed k and writes it to
// paths[k], in batches of batchSize (one pass over the scene serves a batch,
// and the batch bounds the memory the photos take). Stops at the first batch
// with an error. exposures, when given, holds one per photo: a fault of the
// capture (capture_faults.h) applied to the rendered photo.
std::string writePhotos(const VirtualRig& rig, const std::vector<cv::Mat>& projectorImages,
                        const std::vector<std::uint64_t>& noiseSeeds,
                        const std::vector<std::string>& paths, const PhotoProgress& progress = {},
                        int batchSize = kPhotoBatch,
                        const std::vector<slscan::PhotoExposure>& exposures = {});

// The rig as truth/rig.yml holds it (see writeRig).
std::string writeRigFile(const std::string& path, const VirtualRig& rig);

// The text of zebConfig.xml: the default settings with the rig's projector and
// camera sizes.
std::string rigConfigText(const VirtualRig& rig);

}  // namespace slscan

/*
 * Writes a reconstruction's diagnostic images and PLY cloud and fills in the run's counts. The
 * decoding images go to a background task that reads the reconstructor's maps through pointers.
 * For a computed cloud, a second task builds the PLY while the calling thread makes the depth
 * image, then waits and joins both error texts.
 */
#include "reconstruction/viewer_outputs.h"

#include <algorithm>
#include <limits>
#include <opencv2/core.hpp>
#include <vector>

#include "decoding/reconstructor.h"
#include "output/diagnostic_images.h"
#include "output/ply_export.h"
#include "platform/worker_threads.h"

namespace slscan {

namespace {

// Copies only sizes and pointers, so the maps must not be resized or destroyed while the result is
// in use.
DiagnosticInputs decodingInputs(const Reconstructor& reconstructor) {
  DiagnosticInputs inputs;
  inputs.width = reconstructor.cam->width;
  inputs.height = reconstructor.cam->height;
  const DecodedMaps& maps = reconstructor.decoded;
  inputs.litMask = maps.litMask.data();
  inputs.decodedMask = maps.mask.data();
  inputs.decodedCols = maps.decodedCols.data();
  inputs.decodedRows = maps.decodedRows.data();
  inputs.projWidth = reconstructor.proj->width;
  inputs.projHeight = reconstructor.proj->height;
  return inputs;
}

}  // namespace

// The task owns its copy of the inputs but not the maps behind them, so the reconstructor must
// outlive it. Destroying the returned future blocks until the task ends.
std::future<std::string> startDecodingImages(const Reconstructor& reconstructor) {
  const DiagnosticInputs inputs = decodingInputs(reconstructor);
  return std::async(std::launch::async, [inputs] {
    const WorkPermit permit;
    return writeDecodingImages(kOutputFolder, inputs);
  });
}

std::string writeCloudOutputs(const Reconstructor& reconstructor, RunSummary* summary) {
  const PointCloud& cloud = *reconstructor.camPointCloud;
  const int width = cloud.width;
  const int height = cloud.height;
  const std::size_t cells = static_cast<std::size_t>(width) * height;

  summary->numOfCameraPixels = static_cast<std::int64_t>(cells);
  const auto set = [](std::uint8_t flag) { return flag != 0; };
  const DecodedMaps& maps = reconstructor.decoded;
  summary->numOfLit = std::count_if(maps.litMask.begin(), maps.litMask.end(), set);
  summary->numOfDecoded = std::count_if(maps.mask.begin(), maps.mask.end(), set);
  summary->outputFolder = kOutputFolder;

  // The PLY in cell order, the order of the text cloud, beside the depth image.
  std::future<std::string> plyWritten = std::async(std::launch::async, [&] {
    const WorkPermit permit;
    // Counted before this task starts, so it can be read here without a lock.
    PlyCloud ply(static_cast<std::size_t>(summary->numOfDecoded));
    for (int a = 0; a < width; ++a) {
      for (int b = 0; b < height; ++b) {
        Point3D point;
        Color color;
        if (!cloud.getPoint(a, b, &point, &color)) continue;
        ply.addVertex(point.x, point.y, point.z, color.red, color.green, color.blue);
      }
    }
    // The text cloud holds one line per vertex, whether or not the PLY is written.
    summary->numOfPointsWritten = static_cast<std::int64_t>(ply.getNumOfVertices());
    return ply.writeFile(kPlyCloudPath);
  });

  std::vector<float> depth(cells, std::numeric_limits<float>::quiet_NaN());
  parallelFor(cv::Range(0, width), [&](const cv::Range& columns) {
    for (int a = columns.start; a < columns.end; ++a) {
      for (int b = 0; b < height; ++b) {
        Point3D point;
        if (cloud.getPoint(a, b, &point, nullptr)) {
          // Column-major: with height 1080, column 2 and row 5 give 2 * 1080 + 5 = 2165. Blocks of
          // columns write disjoint ranges, and cells without a point stay NaN.
          depth[static_cast<std::size_t>(a) * height + b] = static_cast<float>(point.z);
        }
      }
    }
  });

  DiagnosticInputs inputs;
  inputs.width = width;
  inputs.height = height;
  inputs.depthInCam = depth.data();
  std::string failures = writeDepthImage(kOutputFolder, inputs);
  // The task uses this function's locals and sets numOfPointsWritten, so the summary is complete
  // only after get().
  const std::string plyError = [&] {
    const PermitLent waiting;
    return plyWritten.get();
  }();
  if (!plyError.empty()) failures = std::string(kPlyCloudPath) + ": " + plyError + "\n" + failures;
  return failures;
}

}  // namespace slscan

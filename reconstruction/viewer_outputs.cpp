#include "reconstruction/viewer_outputs.h"

#include <cmath>
#include <future>
#include <limits>
#include <vector>

#include "reconstruction/diagnostic_images.h"
#include "reconstruction/ply_export.h"
#include "reconstruction/reconstructor.h"

std::string writeViewerOutputs(const Reconstructor& reconstructor, RunSummary* summary) {
  const PointCloud& cloud = *reconstructor.camPointCloud;
  const int width = cloud.width;
  const int height = cloud.height;
  const std::size_t cells = static_cast<std::size_t>(width) * height;

  summary->numOfCameraPixels = static_cast<std::int64_t>(cells);
  summary->numOfLit = 0;
  for (std::uint8_t lit : reconstructor.litMask) summary->numOfLit += lit != 0;
  summary->numOfDecoded = 0;
  for (std::uint8_t decoded : reconstructor.mask) summary->numOfDecoded += decoded != 0;
  summary->outputFolder = kOutputFolder;

  // One pass in cell order, the order of the text cloud.
  PlyCloud ply(static_cast<std::size_t>(summary->numOfDecoded));
  std::vector<float> depth(cells, std::numeric_limits<float>::quiet_NaN());
  for (int a = 0; a < width; ++a) {
    for (int b = 0; b < height; ++b) {
      Point3D point;
      Color color;
      if (!cloud.getPoint(a, b, &point, &color)) continue;
      ply.addVertex(point.x, point.y, point.z, color.red, color.green, color.blue);
      depth[static_cast<std::size_t>(a) * height + b] = static_cast<float>(point.z);
    }
  }
  summary->numOfPointsWritten = static_cast<std::int64_t>(ply.getNumOfVertices());

  DiagnosticInputs inputs;
  inputs.width = width;
  inputs.height = height;
  inputs.litMask = reconstructor.litMask.data();
  inputs.decodedMask = reconstructor.mask.data();
  inputs.decodedCols = reconstructor.decodedCols.data();
  inputs.decodedRows = reconstructor.decodedRows.data();
  inputs.projWidth = reconstructor.proj->width;
  inputs.projHeight = reconstructor.proj->height;
  inputs.depthInCam = depth.data();

  // The images encode while the PLY file is written.
  std::future<std::string> images =
      std::async(std::launch::async, [&] { return writeDiagnosticImages(kOutputFolder, inputs); });
  std::string failures;
  const std::string plyError = ply.writeFile(kPlyCloudPath);
  if (!plyError.empty()) {
    failures += std::string(kPlyCloudPath) + ": " + plyError + "\n";
    summary->numOfPointsWritten = 0;
  }
  failures += images.get();
  return failures;
}

// Fuzz target: a view given as a PLY file of any scanner, read as the model
// reads it, then the steps that take the normals as the file gave them. The
// input is the file (given "ply\n" when it does not start with it, so that the
// header's lines are reached). Either a reason and an empty cloud, or finite
// points with as many normals (unit or zero) and colours (0-1), if any.

#include <open3d/utility/Logging.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "model/view_cloud.h"
#include "model/view_preparation.h"
#include "tests/fuzz/scratch_folder.h"

namespace slscan {
namespace {

[[noreturn]] void wrong(const char* what) {
  std::fprintf(stderr, "readViewCloud: %s\n", what);
  std::abort();
}

void checkView(const ViewCloud& view) {
  const open3d::geometry::PointCloud& cloud = view.cloud;
  const std::size_t n = cloud.points_.size();
  if (n == 0 || view.pointsRead != n) wrong("accepted without points");
  if (!cloud.normals_.empty() && cloud.normals_.size() != n) wrong("normals of other points");
  if (!cloud.colors_.empty() && cloud.colors_.size() != n) wrong("colours of other points");
  if (view.normalsFromFile && !cloud.HasNormals()) wrong("normals from the file, but none");
  for (std::size_t i = 0; i < n; ++i) {
    if (!cloud.points_[i].allFinite()) wrong("a point not finite");
    if (!cloud.colors_.empty() &&
        !(cloud.colors_[i].minCoeff() >= 0 && cloud.colors_[i].maxCoeff() <= 1)) {
      wrong("a colour beyond 0-1");
    }
    if (!cloud.normals_.empty()) {
      const double length = cloud.normals_[i].norm();
      if (!std::isfinite(length) || (length != 0 && std::abs(length - 1) > 1e-6)) {
        wrong("a normal neither unit nor zero");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    open3d::utility::SetVerbosityLevel(open3d::utility::VerbosityLevel::Error);
    return true;
  }();
  (void)quiet;
  enterScratchFolder("slscan-ply-fuzz");
  std::string file(reinterpret_cast<const char*>(data), size);
  if (file.compare(0, 4, "ply\n") != 0) file = "ply\n" + file;
  {
    std::ofstream out("view.ply", std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
  }
  ViewCloud view;
  const std::string problem = readViewCloud("view.ply", view);
  if (!problem.empty()) {
    if (!view.cloud.points_.empty()) wrong("refused, but points kept");
    return 0;
  }
  checkView(view);
  // What the view's preparation does with normals it keeps.
  if (view.cloud.HasNormals()) {
    borderPoints(view.cloud);
    surfaceNoise(view.cloud);
  }
  return 0;
}

}  // namespace slscan

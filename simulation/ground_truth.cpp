/*
 * Traces one ray through the centre of each camera pixel of a virtual rig, and stores and reloads
 * the result as one text line followed by four raw arrays. computeGroundTruth fills the arrays row
 * by row in parallel. writeGroundTruth and readGroundTruth must go through them in the same order,
 * since nothing in the file marks where one array ends and the next begins. Values are copied as
 * they lie in memory, with no conversion of byte order.
 */
#include "simulation/ground_truth.h"

#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/file_writer.h"

namespace slscan {

namespace {

const char* const kMagic = "slscan-rig ground truth 1";

template <typename T>
void append(std::string* bytes, const std::vector<T>& values) {
  bytes->append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

// *offset moves on success only and by no more than what is left, so it never passes bytes.size()
// and the unsigned subtraction cannot wrap.
template <typename T>
bool take(const std::string& bytes, std::size_t* offset, std::vector<T>* values,
          std::size_t count) {
  const std::size_t size = count * sizeof(T);
  if (bytes.size() - *offset < size) return false;
  values->resize(count);
  std::memcpy(static_cast<void*>(values->data()), bytes.data() + *offset, size);
  *offset += size;
  return true;
}

}  // namespace

std::size_t GroundTruth::numOfLitPixels() const {
  std::size_t count = 0;
  for (std::uint8_t flag : lit) count += flag ? 1 : 0;
  return count;
}

GroundTruth computeGroundTruth(const VirtualRig& rig) {
  GroundTruth truth;
  truth.width = rig.camera.width;
  truth.height = rig.camera.height;
  // The cast makes the product a std::size_t; a product of two ints could overflow.
  const std::size_t count = static_cast<std::size_t>(truth.width) * truth.height;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Pixels start out as "no surface, not lit", so the loop writes just what a ray finds.
  truth.points.assign(count, cv::Vec3f(nan, nan, nan));
  truth.projectorPixels.assign(count, cv::Vec2f(nan, nan));
  truth.surfaces.assign(count, 0);
  truth.lit.assign(count, 0);
  // Each row belongs to one range, so the threads write to different elements and need no lock.
  cv::parallel_for_(cv::Range(0, truth.height), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      for (int x = 0; x < truth.width; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * truth.width + x;
        const RayTrace ray = rig.trace(cv::Point2d(x, y));
        if (ray.hit.surface == Surface::none) continue;
        truth.points[i] = cv::Vec3f(ray.hit.point);
        truth.surfaces[i] = static_cast<std::uint8_t>(ray.hit.surface);
        // A point in shadow keeps its NaN projector pixel, although its position and surface are
        // already set.
        if (ray.lit) {
          truth.lit[i] = 1;
          truth.projectorPixels[i] = cv::Vec2f(static_cast<float>(ray.projectorPixel.x),
                                               static_cast<float>(ray.projectorPixel.y));
        }
      }
    }
  });
  return truth;
}

std::string writeGroundTruth(const std::string& path, const GroundTruth& truth) {
  std::string bytes = std::string(kMagic) + " " + std::to_string(truth.width) + " " +
                      std::to_string(truth.height) + "\n";
  append(&bytes, truth.points);
  append(&bytes, truth.projectorPixels);
  append(&bytes, truth.surfaces);
  append(&bytes, truth.lit);
  return writeFileAtomically(path, bytes);
}

std::string readGroundTruth(const std::string& path, GroundTruth* truth) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return "it cannot be opened";
  std::ostringstream content;
  content << file.rdbuf();
  const std::string bytes = content.str();
  const std::size_t lineEnd = bytes.find('\n');
  if (lineEnd == std::string::npos) return "it has no header line";
  std::istringstream header(bytes.substr(0, lineEnd));
  std::string w1, w2, w3, version;
  // Filled apart from *truth and moved there at the end, so a failed read leaves the caller's data
  // as it was.
  GroundTruth read;
  header >> w1 >> w2 >> w3 >> version >> read.width >> read.height;
  if (!header || w1 + " " + w2 + " " + w3 + " " + version != kMagic || read.width <= 0 ||
      read.height <= 0) {
    return "its header is not \"" + std::string(kMagic) + " <width> <height>\"";
  }
  const std::size_t count = static_cast<std::size_t>(read.width) * read.height;
  std::size_t offset = lineEnd + 1;
  // A pixel takes 12 + 8 + 1 + 1 = 22 bytes: 640 x 480 pixels need 6758400 bytes after the header
  // line. The last condition rejects bytes left over.
  if (!take(bytes, &offset, &read.points, count) ||
      !take(bytes, &offset, &read.projectorPixels, count) ||
      !take(bytes, &offset, &read.surfaces, count) || !take(bytes, &offset, &read.lit, count) ||
      offset != bytes.size()) {
    return "its size does not match its header";
  }
  *truth = std::move(read);
  return "";
}

}  // namespace slscan

/*
 * Stores one 3D point, and optionally a colour, for each cell of a width by height grid, and
 * writes the filled cells out as text. The cells are split into chunks that the constructor
 * allocates up front, so setPoint only fills memory that already exists. A count beside each cell
 * tells whether it holds a point: setPoint sets it, while getPoint and formatXYZRGB pass over
 * cells at zero and divide by it elsewhere. exportXYZRGB formats the whole text before the file is
 * touched.
 */
#include "reconstruction/point_cloud.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <sstream>

#include "platform/file_writer.h"

namespace {

// The output stream's default: general notation, six significant digits.
void appendNumber(std::ostringstream& out, double value) { out << value; }

}  // namespace

PointCloud::PointCloud(int width, int height, bool withColors)
    : width(width), height(height), withColors(withColors) {
  // Widened before the multiplication, which could overflow an int for a large grid.
  const std::int64_t cells = static_cast<std::int64_t>(width) * height;
  // Rounded up: one cell more than a full chunk gives a second chunk, of size one.
  numOfChunks = static_cast<int>((cells + kPointCloudChunkCells - 1) / kPointCloudChunkCells);
  for (int k = 0; k < numOfChunks; ++k) {
    const std::int64_t size = std::min<std::int64_t>(
        kPointCloudChunkCells, cells - std::int64_t{k} * kPointCloudChunkCells);
    points.emplace_back(new Point3D[size]);
    if (withColors) colors.emplace_back(new Color[size]);
    // The trailing parentheses zero the counts, which marks the cells as empty until setPoint
    // fills them.
    pointCounts.emplace_back(new int[size]());
  }
}

bool PointCloud::setPoint(int a, int b, Point3D point, Color color) {
  if (!inside(a, b)) return false;
  // Cells run down one column after another: with height 1200, a = 2 and b = 5 give cell 2405.
  const std::int64_t cell = b + static_cast<std::int64_t>(a) * height;
  const std::int64_t chunk = cell / kPointCloudChunkCells;
  const std::int64_t offset = cell % kPointCloudChunkCells;
  points[chunk][offset] = point;
  // Set, not added to: a second point for the same cell replaces the first, and dividing by the
  // count leaves it unchanged.
  pointCounts[chunk][offset] = 1;
  if (!withColors) return false;
  colors[chunk][offset] = color;
  return true;
}

bool PointCloud::getPoint(int a, int b, Point3D* point, Color* color) const {
  if (!inside(a, b)) return false;
  const std::int64_t cell = b + static_cast<std::int64_t>(a) * height;
  const std::int64_t chunk = cell / kPointCloudChunkCells;
  const std::int64_t offset = cell % kPointCloudChunkCells;
  const int count = pointCounts[chunk][offset];
  if (count <= 0) return false;
  if (point != nullptr) {
    const Point3D& p = points[chunk][offset];
    *point = {p.x / count, p.y / count, p.z / count};
  }
  if (color == nullptr) return true;
  if (!withColors) return false;
  const Color& c = colors[chunk][offset];
  *color = {c.blue / count, c.green / count, c.red / count};
  return true;
}

std::string PointCloud::formatXYZRGB() const {
  std::ostringstream out;
  // Chunks in order and offsets in order are the cells in increasing order.
  for (int k = 0; k < numOfChunks; ++k) {
    // The last chunk may be shorter; this must match the size the constructor allocated.
    const std::int64_t size =
        std::min<std::int64_t>(kPointCloudChunkCells, static_cast<std::int64_t>(width) * height -
                                                          std::int64_t{k} * kPointCloudChunkCells);
    for (std::int64_t i = 0; i < size; ++i) {
      const int count = pointCounts[k][i];
      if (count <= 0) continue;
      const Point3D& p = points[k][i];
      appendNumber(out, p.x / count);
      out << ' ';
      appendNumber(out, p.y / count);
      out << ' ';
      appendNumber(out, p.z / count);
      if (withColors) {
        const Color& c = colors[k][i];
        out << ' ';
        // Red comes first in the text, although getPoint fills a Color as blue, green, red.
        appendNumber(out, c.red / count);
        out << ' ';
        appendNumber(out, c.green / count);
        out << ' ';
        appendNumber(out, c.blue / count);
      }
      out << '\n';
    }
  }
  return out.str();
}

bool PointCloud::exportXYZRGB() const {
  const std::string text = formatXYZRGB();
  std::cout << "Export " << kPointCloudPath << "..." << std::flush;
  const std::string error = writeFileAtomically(kPointCloudPath, text);
  if (!error.empty()) {
    std::cout << "failed!\nThe point cloud could not be written to " << kPointCloudPath << ": "
              << error
              << ". Make sure the folder reconstruction/output/ exists and is writable, then "
                 "run the reconstruction again.\n";
    return false;
  }
  std::cout << "done\n";
  return true;
}

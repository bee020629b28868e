/*
 * Packs coloured points into 15-byte records behind a reserved gap and, once the vertex count is
 * known, sets the PLY header into the end of that gap. fileBytes and writeFile both go through
 * finishHeader and take the bytes from the header's start to the end of the used part. Vertices
 * may still be added afterwards: the records stay at their offsets and the next call writes the
 * header again.
 */
#include "output/ply_export.h"

#include <cstdint>
#include <cstring>

#include "platform/check.h"
#include "platform/file_writer.h"

namespace slscan {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the vertex records are copied as they lie in memory");
static_assert(sizeof(float) == 4, "PLY float is 4 bytes");

namespace {

std::uint8_t colorByte(double value) {
  if (!(value > 0.0)) return 0;  // also NaN
  if (value >= 255.0) return 255;
  // Adding 0.5 before the cut rounds to nearest: 127.5 gives 128, and 254.9 gives 255.4, cut to
  // 255, so the cast stays in range.
  return static_cast<std::uint8_t>(value + 0.5);
}

std::string headerText(std::size_t numOfVertices) {
  return "ply\n"
         "format binary_little_endian 1.0\n"
         "comment slscan point cloud, camera frame, calibration units (mm)\n"
         "element vertex " +
         std::to_string(numOfVertices) +
         "\n"
         "property float x\n"
         "property float y\n"
         "property float z\n"
         "property uchar red\n"
         "property uchar green\n"
         "property uchar blue\n"
         "end_header\n";
}

}  // namespace

PlyCloud::PlyCloud(std::size_t expectedVertices) {
  buffer.resize(kHeaderRoom + expectedVertices * kBytesPerVertex);
}

void PlyCloud::addVertex(double x, double y, double z, double red, double green, double blue) {
  if (used + kBytesPerVertex > buffer.size()) {
    // The 64 extra records matter for a small buffer: 512 bytes grow to 512 + 256 + 960 = 1728,
    // room for 81 records.
    buffer.resize(buffer.size() + buffer.size() / 2 + 64 * kBytesPerVertex);
  }
  const float xyz[3] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
  char* record = &buffer[used];
  // Records start at multiples of 15 past the room, mostly unaligned for float, hence the byte
  // copy.
  std::memcpy(record, xyz, sizeof xyz);
  record[12] = static_cast<char>(colorByte(red));
  record[13] = static_cast<char>(colorByte(green));
  record[14] = static_cast<char>(colorByte(blue));
  used += kBytesPerVertex;
  ++numOfVertices;
}

const char* PlyCloud::finishHeader() {
  const std::string header = headerText(numOfVertices);
  SLSCAN_CHECK(header.size() <= kHeaderRoom);
  // A header of 300 bytes would start at 212 and end right before the first record at 512.
  char* start = &buffer[kHeaderRoom - header.size()];
  std::memcpy(start, header.data(), header.size());
  return start;
}

std::string PlyCloud::fileBytes() {
  const char* start = finishHeader();
  return std::string(start, static_cast<std::size_t>(buffer.data() + used - start));
}

std::string PlyCloud::writeFile(const std::string& path) {
  const char* start = finishHeader();
  return writeFileAtomically(path, start, static_cast<std::size_t>(buffer.data() + used - start));
}

}  // namespace slscan

#pragma once

// The point cloud as a binary little-endian PLY file, the form that the point
// cloud viewers of the field open without options: one vertex element with
// float x, y, z (camera frame = world frame, calibration units, mm) and uchar
// red, green, blue.
//
// The file is built in memory while the points are added, in the order of the
// text cloud file, and written in one piece; the vertex count goes into the
// header at the end, into room kept free in front of the vertex records, so
// nothing is copied.

#include <cstddef>
#include <string>

namespace slscan {

class PlyCloud {
 public:
  // expectedVertices only sizes the buffer; more or fewer may be added.
  explicit PlyCloud(std::size_t expectedVertices = 0);

  // Coordinates are rounded to float; colours (0-255, in the order red, green,
  // blue) are rounded and clamped to 0-255, NaN giving 0.
  void addVertex(double x, double y, double z, double red, double green, double blue);

  std::size_t getNumOfVertices() const { return numOfVertices; }

  // The complete file: header and vertex records.
  std::string fileBytes();

  // Writes the file so that a failure leaves an earlier file as it was.
  // Returns an empty text on success, otherwise the reason.
  std::string writeFile(const std::string& path);

  static constexpr std::size_t kBytesPerVertex = 15;  // 3 floats, 3 bytes
  static constexpr std::size_t kHeaderRoom = 512;

 private:
  // Writes the header so that it ends where the vertex records begin;
  // returns where it starts.
  const char* finishHeader();

  std::string buffer;  // kHeaderRoom bytes of room, then the vertex records
  std::size_t used = kHeaderRoom;
  std::size_t numOfVertices = 0;
};

}  // namespace slscan

#pragma once

// Meshes the tests make from the truth, and PLY and pose files written the
// way the model writes them, by the tests' own code.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "platform/single_precision.h"
#include "simulation/scene.h"
#include "tests/support/test_support.h"

namespace slscan {

struct TestMesh {
  std::vector<cv::Vec3d> vertices;
  std::vector<cv::Vec3i> triangles;
};

// v as a file of floats holds it.
inline cv::Vec3d asFloats(const cv::Vec3d& v) {
  return {roundedToFloat(v[0]), roundedToFloat(v[1]), roundedToFloat(v[2])};
}

// The closed surface of a box, its faces outwards, each corner once; every
// vertex moved by shiftInBox (in the box's frame, mm).
inline TestMesh boxMesh(const Box& box, const cv::Vec3d& shiftInBox = {0, 0, 0}) {
  TestMesh mesh;
  for (int corner = 0; corner < 8; ++corner) {
    const cv::Vec3d local((corner & 1 ? 1 : -1) * box.halfSize[0],
                          (corner & 2 ? 1 : -1) * box.halfSize[1],
                          (corner & 4 ? 1 : -1) * box.halfSize[2]);
    mesh.vertices.push_back(box.rotation * (local + shiftInBox) + box.centre);
  }
  // Two triangles per face, corners by their x, y, z bits.
  const int faces[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1},
                           {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
  for (const auto& f : faces) {
    mesh.triangles.emplace_back(f[0], f[1], f[2]);
    mesh.triangles.emplace_back(f[0], f[2], f[3]);
  }
  return mesh;
}

// Binary little-endian PLY with float x y z, normals and colours, faces as
// uchar-counted int lists.
inline void writeBinaryPly(const std::string& path, const TestMesh& mesh) {
  std::string bytes = "ply\nformat binary_little_endian 1.0\ncomment by the test\nelement vertex " +
                      std::to_string(mesh.vertices.size()) +
                      "\nproperty float x\nproperty float y\nproperty float z\n"
                      "property float nx\nproperty float ny\nproperty float nz\n"
                      "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                      "element face " +
                      std::to_string(mesh.triangles.size()) +
                      "\nproperty list uchar int vertex_indices\nend_header\n";
  const auto put = [&](const void* data, std::size_t size) {
    bytes.append(static_cast<const char*>(data), size);
  };
  for (const cv::Vec3d& v : mesh.vertices) {
    const float values[6] = {
        static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]), 0, 0, 1};
    const std::uint8_t colour[3] = {200, 150, 100};
    put(values, sizeof values);
    put(colour, sizeof colour);
  }
  for (const cv::Vec3i& t : mesh.triangles) {
    const std::uint8_t count = 3;
    const std::int32_t indices[3] = {t[0], t[1], t[2]};
    put(&count, 1);
    put(indices, sizeof indices);
  }
  writeFile(path, bytes);
}

// The pose file format: a name line, then four lines of four numbers.
inline std::string poseFileText(const std::vector<std::pair<std::string, cv::Matx44d>>& poses) {
  std::string text;
  for (const auto& [name, m] : poses) {
    text += name + "\n";
    for (int r = 0; r < 4; ++r) {
      char line[200];
      std::snprintf(line, sizeof line, "%.17g %.17g %.17g %.17g\n", m(r, 0), m(r, 1), m(r, 2),
                    m(r, 3));
      text += line;
    }
  }
  return text;
}

}  // namespace slscan

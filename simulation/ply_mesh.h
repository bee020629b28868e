#pragma once

// Triangle meshes read from PLY files, the rig's own reader: it judges the
// meshes other code writes, so it shares no code with them.
//
// Reads format binary_little_endian 1.0 and ascii 1.0; an element "vertex"
// with float or double (or integer) properties x, y, z, any other properties
// (normals, colours) skipped; an element "face" with a list property
// vertex_indices (or vertex_index) of any integer types, polygons split into
// fans of triangles; other elements skipped.

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace slscan {

struct PlyMesh {
  std::vector<cv::Vec3d> vertices;   // in the file's unit
  std::vector<cv::Vec3i> triangles;  // indices into vertices
};

// Returns an empty text on success, otherwise what is wrong with the file.
std::string readPlyMesh(const std::string& path, PlyMesh* mesh);

}  // namespace slscan

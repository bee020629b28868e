#pragma once

// The model's files as bytes, and writing them all or none. Binary files are
// little-endian with single-precision coordinates in the views' unit.
// - mesh PLY: vertex x y z, nx ny nz (float), red green blue (uchar); face
//   vertex_indices (uchar count, int indices), counter-clockwise seen from
//   outside;
// - cloud PLY: the vertex element alone;
// - STL: 80 header bytes, the triangle count, per triangle its unit normal
//   and three corners (float), two attribute bytes 0;
// - poses: per view a line with its name, then the 4 x 4 matrix row by row,
//   four numbers a line, each printed with %.9g.

#include <open3d/geometry/PointCloud.h>
#include <open3d/geometry/TriangleMesh.h>

#include <string>
#include <vector>

namespace slscan {

std::string meshPlyBytes(const open3d::geometry::TriangleMesh& mesh);
std::string cloudPlyBytes(const open3d::geometry::PointCloud& cloud);
std::string meshStlBytes(const open3d::geometry::TriangleMesh& mesh);

struct NamedMatrix {
  std::string name;
  Eigen::Matrix4d matrix;
};
std::string posesFileText(const std::vector<NamedMatrix>& poses);

struct OutputFile {
  std::string path;
  std::string bytes;
};

// Writes every file, or none: each goes first to a temporary file beside it
// (written whole and synced), and only when all are there are they renamed
// into place. folder is made first when missing. Returns an empty text, or
// which file could not be written and why; the files of an earlier run are
// then as they were.
std::string writeAllOrNothing(const std::string& folder, const std::vector<OutputFile>& files);

}  // namespace slscan

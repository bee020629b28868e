/*
 * Builds binary PLY and STL files and a plain-text pose list in memory, then puts finished byte
 * strings on disk as one batch. The builders append to a std::string through put, so the in-memory
 * layout of each value is the file layout, which is why other byte orders are refused at compile
 * time. In a PLY the header text and the records that follow are made separately and must agree on
 * which properties exist and in what order. Writing goes in two passes, staging then renaming, so
 * the slow and failure-prone work is over before an existing file is replaced.
 */
#include "model/model_files.h"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/file_writer.h"
#include "platform/single_precision.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "The model's binary files are written from a little-endian memory layout."
#endif

namespace slscan {
namespace {

namespace fs = std::filesystem;

// The argument's type alone sets how many bytes are written, so callers cast or brace to the exact
// width the format asks for.
template <typename T>
void put(std::string& bytes, T value) {
  char raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  bytes.append(raw, sizeof(T));
}

void putVector(std::string& bytes, const Eigen::Vector3d& v) {
  for (int i = 0; i < 3; ++i) put(bytes, static_cast<float>(v[i]));
}

// Maps 0..1 to 0..255 with rounding: 0.5 gives 127.5 and so 128. Values above 1 are cut to 255,
// which keeps the cast in range.
std::uint8_t colorByte(double channel) {
  if (!(channel > 0)) return 0;  // NaN too
  return static_cast<std::uint8_t>(std::lround(std::min(channel, 1.0) * 255));
}

// The vertex element's header lines and records: positions, normals when
// there are, colours when there are.
std::string vertexHeader(std::size_t count, bool normals, bool colors) {
  std::string header = "element vertex " + std::to_string(count) +
                       "\nproperty float x\nproperty float y\nproperty float z\n";
  if (normals) header += "property float nx\nproperty float ny\nproperty float nz\n";
  if (colors) header += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
  return header;
}

// An empty normals or colors leaves that property out; otherwise it needs an entry for each point.
// The order must match vertexHeader: with both present a vertex takes 12 + 12 + 3 = 27 bytes.
void putVertices(std::string& bytes, const std::vector<Eigen::Vector3d>& points,
                 const std::vector<Eigen::Vector3d>& normals,
                 const std::vector<Eigen::Vector3d>& colors) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    putVector(bytes, points[i]);
    if (!normals.empty()) putVector(bytes, normals[i]);
    if (!colors.empty()) {
      for (int c = 0; c < 3; ++c) put(bytes, colorByte(colors[i][c]));
    }
  }
}

const char* const kPlyStart = "ply\nformat binary_little_endian 1.0\n";

// v as the files hold it, widened again.
Eigen::Vector3d asWritten(const Eigen::Vector3d& v) {
  return {roundedToFloat(v.x()), roundedToFloat(v.y()), roundedToFloat(v.z())};
}

// From the corners as written (single precision), so that a reader that
// checks the normal against the corners' order finds them agreeing even on a
// sliver.
Eigen::Vector3d faceNormal(const open3d::geometry::TriangleMesh& mesh, const Eigen::Vector3i& t) {
  Eigen::Vector3d corner[3];
  for (int k = 0; k < 3; ++k) corner[k] = asWritten(mesh.vertices_[t[k]]);
  const Eigen::Vector3d n = (corner[1] - corner[0]).cross(corner[2] - corner[0]);
  const double length = n.norm();
  // Corners that coincide or lie on one line have no direction; a zero normal avoids dividing by
  // zero.
  return length > 0 ? Eigen::Vector3d(n / length) : Eigen::Vector3d::Zero();
}

// Staying in the target's folder keeps the later rename within one file system, and the process id
// keeps two running programs apart: model.ply in process 42 is staged as model.ply.new-42.
std::string stagedPath(const std::string& path) {
  return path + ".new-" + std::to_string(getpid());
}

}  // namespace

std::string meshPlyBytes(const open3d::geometry::TriangleMesh& mesh) {
  const bool normals = mesh.HasVertexNormals(), colors = mesh.HasVertexColors();
  std::string bytes = kPlyStart;
  bytes += "comment slscan-model mesh\n";
  bytes += vertexHeader(mesh.vertices_.size(), normals, colors);
  bytes += "element face " + std::to_string(mesh.triangles_.size()) +
           "\nproperty list uchar int vertex_indices\nend_header\n";
  putVertices(bytes, mesh.vertices_,
              normals ? mesh.vertex_normals_ : std::vector<Eigen::Vector3d>{},
              colors ? mesh.vertex_colors_ : std::vector<Eigen::Vector3d>{});
  for (const Eigen::Vector3i& t : mesh.triangles_) {
    // A face record is 13 bytes: the corner count in one byte, then three 4-byte indices, as the
    // header's list property declares.
    put(bytes, std::uint8_t{3});
    for (int k = 0; k < 3; ++k) put(bytes, static_cast<std::int32_t>(t[k]));
  }
  return bytes;
}

std::string cloudPlyBytes(const open3d::geometry::PointCloud& cloud) {
  const bool normals = cloud.HasNormals(), colors = cloud.HasColors();
  std::string bytes = kPlyStart;
  bytes += "comment slscan-model fused points\n";
  bytes += vertexHeader(cloud.points_.size(), normals, colors) + "end_header\n";
  putVertices(bytes, cloud.points_, normals ? cloud.normals_ : std::vector<Eigen::Vector3d>{},
              colors ? cloud.colors_ : std::vector<Eigen::Vector3d>{});
  return bytes;
}

std::string meshStlBytes(const open3d::geometry::TriangleMesh& mesh) {
  std::string bytes(80, ' ');
  const std::string title = "slscan-model mesh";
  // Replaces as many characters as the title has, so the header stays 80 bytes long.
  bytes.replace(0, title.size(), title);
  put(bytes, static_cast<std::uint32_t>(mesh.triangles_.size()));
  // Each triangle takes 12 + 36 + 2 = 50 bytes, so a mesh of two gives 80 + 4 + 100 = 184.
  for (const Eigen::Vector3i& t : mesh.triangles_) {
    putVector(bytes, faceNormal(mesh, t));
    for (int k = 0; k < 3; ++k) putVector(bytes, mesh.vertices_[t[k]]);
    put(bytes, std::uint16_t{0});
  }
  return bytes;
}

std::string posesFileText(const std::vector<NamedMatrix>& poses) {
  std::string text;
  char line[200];
  for (const NamedMatrix& pose : poses) {
    text += pose.name + "\n";
    for (int r = 0; r < 4; ++r) {
      // Nine significant digits tell any two single-precision values apart; four such numbers fit
      // well within the buffer.
      std::snprintf(line, sizeof line, "%.9g %.9g %.9g %.9g\n", pose.matrix(r, 0),
                    pose.matrix(r, 1), pose.matrix(r, 2), pose.matrix(r, 3));
      text += line;
    }
  }
  return text;
}

std::string writeAllOrNothing(const std::string& folder, const std::vector<OutputFile>& files) {
  std::error_code ec;
  // create_directories returns false for a folder that already exists, so existence is tested
  // first.
  if (!fs::is_directory(folder, ec) && !fs::create_directories(folder, ec)) {
    return "the folder " + folder + " could not be made: " + ec.message();
  }
  for (const OutputFile& file : files) {
    // A file cannot be renamed onto a folder, so this is found out before anything is staged.
    if (fs::is_directory(file.path, ec)) return file.path + ": a folder stands in its place";
  }
  std::vector<std::string> staged;
  auto removeStaged = [&] {
    for (const std::string& path : staged) std::remove(path.c_str());
  };
  for (const OutputFile& file : files) {
    const std::string temporary = stagedPath(file.path);
    const std::string problem = writeFileAtomically(temporary, file.bytes);
    if (!problem.empty()) {
      removeStaged();
      return file.path + ": " + problem;
    }
    staged.push_back(temporary);
  }
  // staged[i] belongs to files[i], since the loop above adds one entry per file in order.
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (std::rename(staged[i].c_str(), files[i].path.c_str()) != 0) {
      // The reason is taken before the clean-up, whose own calls may change errno.
      const std::string reason = std::strerror(errno);
      removeStaged();
      return files[i].path + ": " + reason;
    }
  }
  return "";
}

}  // namespace slscan

#include "model/view_cloud.h"

#include <open3d/geometry/TriangleMesh.h>
#include <open3d/io/PointCloudIO.h>
#include <open3d/io/TriangleMeshIO.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#include "model/ply_file_check.h"

namespace slscan {
namespace {

namespace fs = std::filesystem;

bool hasPlyExtension(const std::string& path) {
  std::string extension = fs::path(path).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".ply";
}

// The file a VIEW argument names, or why there is none.
std::string viewFile(const std::string& argument, std::string& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(argument, ec);
  if (!fs::exists(status)) return "does not exist";
  if (fs::is_directory(status)) {
    path = (fs::path(argument) / kViewCloudInFolder).string();
    if (!fs::is_regular_file(path, ec)) {
      return std::string("is a folder without ") + kViewCloudInFolder +
             ": reconstruct the scan first (slscan reconstruct --precise " + argument + ")";
    }
    return "";
  }
  if (!hasPlyExtension(argument)) return "is neither a scan work folder nor a .ply file";
  path = argument;
  return "";
}

// Normals as the model takes them: unit, or zero where there is none (a
// vertex of no face, a normal of infinite or undefined parts), which leaves
// the point out as one seen at a grazing angle.
void makeNormalsUsable(open3d::geometry::PointCloud& cloud) {
  for (Eigen::Vector3d& n : cloud.normals_) {
    // stableNormalized: a normal of tiny or huge parts keeps its direction
    // (and a finite one stays finite).
    n = n.allFinite() && !n.isZero(0) ? n.stableNormalized() : Eigen::Vector3d::Zero();
  }
}

// Colours 0-1 from Open3D's, which are the file's values divided by 255.
void makeColoursUsable(open3d::geometry::PointCloud& cloud, double colourTop) {
  for (Eigen::Vector3d& c : cloud.colors_) {
    for (int k = 0; k < 3; ++k) {
      const double channel = c[k] * 255 / colourTop;
      c[k] = channel > 0 ? std::min(channel, 1.0) : 0;  // NaN too
    }
  }
}

std::string readMesh(const std::string& path, ViewCloud& view) {
  open3d::geometry::TriangleMesh mesh;
  if (!open3d::io::ReadTriangleMeshFromPLY(path, mesh, {})) {
    return "cannot be read as a PLY mesh (" + path + ")";
  }
  if (!mesh.HasTriangles()) {
    return "holds no faces although its header announces them (" + path + ")";
  }
  // A face with a corner not finite has no normal: it would make those of its
  // other corners undefined too. (plyFileProblem has seen to it that every
  // corner is a point of the mesh; checked again here, where it costs nothing.)
  std::vector<Eigen::Vector3i> finite;
  const int points = static_cast<int>(mesh.vertices_.size());
  for (const Eigen::Vector3i& t : mesh.triangles_) {
    if (t.minCoeff() >= 0 && t.maxCoeff() < points && mesh.vertices_[t(0)].allFinite() &&
        mesh.vertices_[t(1)].allFinite() && mesh.vertices_[t(2)].allFinite()) {
      finite.push_back(t);
    }
  }
  mesh.triangles_ = std::move(finite);
  mesh.ComputeVertexNormals();
  view.cloud.points_ = std::move(mesh.vertices_);
  view.cloud.normals_ = std::move(mesh.vertex_normals_);
  view.cloud.colors_ = std::move(mesh.vertex_colors_);
  view.normalsFromFile = true;
  return "";
}

std::string readCloud(const std::string& argument, ViewCloud& view) {
  const std::string problem = viewFile(argument, view.path);
  if (!problem.empty()) return problem;
  PlyContents contents;
  const std::string plyProblem = plyFileProblem(view.path, contents);
  if (!plyProblem.empty()) return plyProblem;
  if (contents.faces > 0) {
    const std::string meshProblem = readMesh(view.path, view);
    if (!meshProblem.empty()) return meshProblem;
  } else {
    open3d::io::ReadPointCloudOption option("ply", true, true);
    if (!open3d::io::ReadPointCloudFromPLY(view.path, view.cloud, option)) {
      return "cannot be read as a PLY point cloud: it is cut short or broken (" + view.path + ")";
    }
    view.normalsFromFile = view.cloud.HasNormals();
  }
  makeNormalsUsable(view.cloud);
  makeColoursUsable(view.cloud, contents.colourTop);
  view.cloud.RemoveNonFinitePoints();
  if (view.cloud.points_.empty()) return "holds no finite points (" + view.path + ")";
  view.pointsRead = view.cloud.points_.size();
  return "";
}

}  // namespace

std::string readViewCloud(const std::string& argument, ViewCloud& view) {
  view = ViewCloud();
  view.name = argument;
  const std::string problem = readCloud(argument, view);
  if (!problem.empty()) view.cloud = open3d::geometry::PointCloud();
  return problem;
}

}  // namespace slscan

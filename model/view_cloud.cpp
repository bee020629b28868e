#include "model/view_cloud.h"

#include <open3d/geometry/TriangleMesh.h>
#include <open3d/io/PointCloudIO.h>
#include <open3d/io/TriangleMeshIO.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace slscan {
namespace {

namespace fs = std::filesystem;

// What a PLY header announces. Open3D's reader accepts some broken files
// silently (a header without vertices) and its parser prints its own message
// on a body cut short, so the header is checked here first.
struct PlyHeader {
  bool isPly = false;
  bool complete = false;  // "end_header" found
  bool binary = false;
  long long vertices = -1;
  long long faces = 0;
  // The least number of bytes the body of a binary file takes: records of
  // scalar properties in full, lists with no entries.
  long long minBodyBytes = 0;
  long long headerBytes = 0;
  int coordinates = 0;  // of x, y and z, how many the vertex element has
};

int scalarBytes(const std::string& type) {
  if (type == "char" || type == "uchar" || type == "int8" || type == "uint8") return 1;
  if (type == "short" || type == "ushort" || type == "int16" || type == "uint16") return 2;
  if (type == "double" || type == "float64") return 8;
  return 4;  // int, uint, float and their sized names
}

PlyHeader readPlyHeader(const std::string& path) {
  PlyHeader header;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!std::getline(in, line) || (line != "ply" && line != "ply\r")) return header;
  header.isPly = true;
  long long count = 0;
  std::string element;
  // A header longer than this is not one a scanner writes.
  for (int lines = 0; lines < 10000 && std::getline(in, line); ++lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "end_header") {
      header.complete = true;
      header.headerBytes = static_cast<long long>(in.tellg());
      break;
    }
    std::istringstream words(line);
    std::string keyword, name, type;
    words >> keyword;
    if (keyword == "format") {
      words >> type;
      header.binary = type != "ascii";
    } else if (keyword == "element") {
      words >> element >> count;
      if (element == "vertex") header.vertices = count;
      if (element == "face") header.faces = count;
    } else if (keyword == "property") {
      words >> type;
      // A list's count comes first: at least that per element.
      header.minBodyBytes += count * scalarBytes(type == "list" ? (words >> type, type) : type);
      words >> name;
      if (element == "vertex" && (name == "x" || name == "y" || name == "z")) ++header.coordinates;
    }
  }
  return header;
}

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

std::string readMesh(const std::string& path, ViewCloud& view) {
  open3d::geometry::TriangleMesh mesh;
  if (!open3d::io::ReadTriangleMeshFromPLY(path, mesh, {})) {
    return "cannot be read as a PLY mesh (" + path + ")";
  }
  if (!mesh.HasTriangles()) return "holds no faces although its header announces them";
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
  std::ifstream probe(view.path, std::ios::binary);
  if (!probe) return "cannot be opened (" + view.path + ")";
  probe.close();

  const PlyHeader header = readPlyHeader(view.path);
  if (!header.isPly) return "is not a PLY file (" + view.path + ")";
  if (!header.complete || header.vertices < 0) {
    return "has a broken PLY header (" + view.path + ")";
  }
  if (header.vertices == 0) return "holds no points (" + view.path + ")";
  if (header.coordinates != 3) {
    return "has no x, y and z for its points (" + view.path + ")";
  }
  std::error_code ec;
  if (header.binary && static_cast<long long>(fs::file_size(view.path, ec)) <
                           header.headerBytes + header.minBodyBytes) {
    return "is cut short: its header announces more points than it holds (" + view.path + ")";
  }
  if (header.faces > 0) {
    const std::string meshProblem = readMesh(view.path, view);
    if (!meshProblem.empty()) return meshProblem;
  } else {
    open3d::io::ReadPointCloudOption option("ply", true, true);
    if (!open3d::io::ReadPointCloudFromPLY(view.path, view.cloud, option)) {
      return "cannot be read as a PLY point cloud: it is cut short or broken (" + view.path + ")";
    }
    view.normalsFromFile = view.cloud.HasNormals();
  }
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

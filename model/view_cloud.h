#pragma once

// One view of the object as read from its file: the points in the view's own
// frame and unit. A scan work folder's cloud is in its camera frame (mm), so
// the camera centre is the frame's origin; a PLY file of another scanner is
// taken to be in that scanner's frame, centre at the origin too.

#include <open3d/geometry/PointCloud.h>

#include <string>

namespace slscan {

// Where a scan work folder keeps its cloud.
inline const char* const kViewCloudInFolder = "reconstruction/output/3DPointCloud.ply";

struct ViewCloud {
  std::string name;  // the VIEW argument as given
  std::string path;  // the file read
  // Colours 0-1 when the file has them; normals when the file has them or
  // faces to take them from (pointing out of the object).
  open3d::geometry::PointCloud cloud;
  bool normalsFromFile = false;
  Eigen::Vector3d cameraCentre = Eigen::Vector3d::Zero();  // view frame
  std::size_t pointsRead = 0;                              // finite points in the file
};

// Reads the view named by argument: a scan work folder or a .ply file (a point
// cloud, or a mesh whose faces give the normals). Empty text on success,
// otherwise why it cannot be used ("does not exist", "is not a PLY file", ...),
// without the view's name.
std::string readViewCloud(const std::string& argument, ViewCloud& view);

}  // namespace slscan

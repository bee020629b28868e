#pragma once

// Positions and directions of the reconstruction, in double precision and
// passed by value. Pixel positions are (x, y) = (column, row); 3D points are in
// the camera frame (the world frame), lengths in calibration units (mm).
// Members are left uninitialised on purpose: the point cloud allocates large
// arrays of points and fills only the cells it needs.

namespace slscan {

struct Point2D {
  double x;
  double y;
};

struct Point3D {
  double x;
  double y;
  double z;
};

}  // namespace slscan

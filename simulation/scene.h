#pragma once

// The analytic scene of the virtual rig: a tilted textured back plane, a sphere
// and a box in front of it that throws a projector shadow; or, for calibration
// captures, a flat board with a printed chessboard; or, for scans of an object
// from several sides, one solid object (a union of a box, spheres and
// cylinders) in empty space.
//
// Camera coordinates (the world frame): camera at the origin looking along +z,
// x right, y down, lengths in mm. Colours are blue, green, red reflectances in
// 0 ... 1.

#include <opencv2/core.hpp>
#include <vector>

namespace slscan {

enum class Surface { none = 0, backPlane = 1, sphere = 2, box = 3, board = 4, solid = 5 };

struct SurfaceHit {
  double distance = 0;  // along the ray, in units of the ray direction's length
  cv::Vec3d point;      // mm
  cv::Vec3d normal;     // unit, facing the ray's origin
  Surface surface = Surface::none;
};

struct BackPlane {
  cv::Vec3d point;       // a point of the plane, mm
  cv::Vec3d normal;      // unit, towards the camera
  double cellSize = 30;  // texture checker cell, mm
};

struct Sphere {
  cv::Vec3d centre;  // mm
  double radius = 0;
};

// X_cam = rotation * X_box + centre; the box spans -halfSize ... halfSize.
struct Box {
  cv::Vec3d centre;
  cv::Vec3d halfSize;
  cv::Matx33d rotation = cv::Matx33d::eye();
};

// A closed cylinder: its axis through centre along the unit vector axis, from
// centre - halfLength * axis to centre + halfLength * axis, flat caps.
struct Cylinder {
  cv::Vec3d centre;  // mm
  cv::Vec3d axis;    // unit
  double radius = 0;
  double halfLength = 0;
};

// A solid object: the union of a box and of spheres and cylinders set into its
// faces (simulation/union_solid.h has its geometry and the layouts it is exact
// for). The parts are in camera coordinates; X_cam = rotation * X_object +
// origin places the object's own frame, in which its texture is fixed: cells
// of cellSize mm, each of its own colour.
struct UnionSolid {
  Box box;
  std::vector<Sphere> spheres;
  std::vector<Cylinder> cylinders;
  cv::Matx33d rotation = cv::Matx33d::eye();
  cv::Vec3d origin;
  double cellSize = 10;
};

// The nearest surface point of a sphere or a box along origin + t * direction
// with minDistance < t < maxDistance; false when there is none.
bool intersectSphere(const Sphere& sphere, const cv::Vec3d& origin, const cv::Vec3d& direction,
                     double minDistance, double maxDistance, SurfaceHit* hit);
bool intersectBox(const Box& box, const cv::Vec3d& origin, const cv::Vec3d& direction,
                  double minDistance, double maxDistance, SurfaceHit* hit);
// Signed distance from a point to a box, mm: negative inside.
double boxSignedDistance(const Box& box, const cv::Vec3d& point);

// A white board with a printed chessboard on it, and blank board beside it.
// Board frame: origin at the board's top-left corner as the camera sees its
// front, x along its width, y down along its height, z into the board, mm.
// X_cam = rotation * X_board + origin.
struct PrintedBoard {
  cv::Vec3d origin;
  cv::Matx33d rotation = cv::Matx33d::eye();
  double width = 0;         // of the whole board, mm
  double height = 0;        // mm
  cv::Size squares;         // of the chessboard: inner corners + 1 each way
  double square = 0;        // side of one square, mm
  cv::Point2d chessOrigin;  // board position of the chessboard's outer top-left corner, mm

  // Board position of inner corner (i, j), i along x, j along y, from 0.
  cv::Point2d cornerOnBoard(int i, int j) const {
    return chessOrigin + cv::Point2d((i + 1) * square, (j + 1) * square);
  }
  cv::Point2d chessCentre() const {
    return chessOrigin + cv::Point2d(squares.width, squares.height) * (square / 2);
  }
  cv::Vec3d toCamera(cv::Point2d onBoard) const {
    return rotation * cv::Vec3d(onBoard.x, onBoard.y, 0) + origin;
  }
  // The unit normal of the front, towards the camera side (-z of the board).
  cv::Vec3d frontNormal() const {
    return -cv::Vec3d(rotation(0, 2), rotation(1, 2), rotation(2, 2));
  }
};

struct Scene {
  BackPlane backPlane;
  Sphere sphere;
  Box box;
  PrintedBoard board;
  UnionSolid solid;
  bool hasObjects = true;  // the back plane, the sphere and the box are there
  bool hasBoard = false;   // the board is there
  bool hasSolid = false;   // the solid is there

  // The nearest surface along origin + t * direction with minDistance < t <
  // maxDistance; false when there is none.
  bool intersect(const cv::Vec3d& origin, const cv::Vec3d& direction, double minDistance,
                 double maxDistance, SurfaceHit* hit) const;
  // Whether any surface lies along origin + t * direction with minDistance <
  // t < maxDistance; cheaper than intersect.
  bool blocks(const cv::Vec3d& origin, const cv::Vec3d& direction, double minDistance,
              double maxDistance) const;
  // The surface colour at a hit.
  cv::Vec3d reflectance(const SurfaceHit& hit) const;
  // Distance in mm from a point to the nearest surface there is.
  double distanceToSurface(const cv::Vec3d& point) const;
};

// The default scene, objects 600 to 900 mm in front of the camera.
Scene defaultScene();

// Reflectances of the calibration board: its white and the printed black,
// dark but not zero as a print is.
constexpr double kBoardWhite = 0.88;
constexpr double kBoardBlack = 0.05;

}  // namespace slscan

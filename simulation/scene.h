#pragma once

// The analytic scene of the virtual rig: a tilted textured back plane, a sphere
// and a box in front of it that throws a projector shadow.
//
// Camera coordinates (the world frame): camera at the origin looking along +z,
// x right, y down, lengths in mm. Colours are blue, green, red reflectances in
// 0 ... 1.

#include <opencv2/core.hpp>

enum class Surface { none = 0, backPlane = 1, sphere = 2, box = 3 };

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

struct Scene {
  BackPlane backPlane;
  Sphere sphere;
  Box box;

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
  // Distance in mm from a point to the nearest of the three surfaces.
  double distanceToSurface(const cv::Vec3d& point) const;
};

// The default scene, objects 600 to 900 mm in front of the camera.
Scene defaultScene();

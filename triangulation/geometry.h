#pragma once

// Small geometric operations of the triangulation.
//
// World frame = camera frame: the camera's optical centre is the origin. A
// point X in camera coordinates has projector coordinates R * X + T. Lengths in
// calibration units (mm). Double precision except where a comment says single.

#include <cmath>

#include "triangulation/points.h"
#include "triangulation/virtual_camera.h"

namespace slscan {

// Scales v to unit length. The divisor is at least 1e-6 (also for a length that
// is not a number), so a shorter vector grows instead and zero stays zero.
void normalizeVector(Point3D& v);

// Carries point from projector into world coordinates: R^T * (point - T),
// R taken as orthonormal, computed as b + a with a = -(R^T * T) and
// b = R^T * point, each rounded as the library's single-precision matrix
// product rounds it (bit for bit); the result carries float rounding.
void projToWorld(const VirtualCamera& proj, Point3D& point);

// Puts the camera at the origin and the projector at the solution C of
// R * C = -T (single-precision LU). Needs proj's rotation and translation.
void computeProjCenter(VirtualCamera& cam, VirtualCamera& proj);

// t of the point o + t * d on the plane with normal n, where
// numerator = n . (planePoint - o): numerator / (n . d) with |n . d| held at
// least 1e-6 and its sign kept, so a parallel line gives a far point, never a
// division by zero. Inline: the cloud calls it 52 times per pixel.
inline double rayPlaneParameter(double numerator, const Point3D& n, const Point3D& d) {
  const double den = n.x * d.x + n.y * d.y + n.z * d.z;
  double m = std::fabs(den) > 0.000001 ? std::fabs(den) : 0.000001;
  if (den < 0) m = -m;
  return numerator / m;
}

// The point rayOrigin + t * rayDirection on the plane through planePoint with
// normal planeNormal, t from rayPlaneParameter. Neither vector needs unit
// length.
Point3D intersectRayPlane(Point3D planeNormal, Point3D planePoint, Point3D rayDirection,
                          Point3D rayOrigin);

}  // namespace slscan

/*
 * Vector and ray helpers for triangulation in a world frame whose origin is the camera centre. The
 * projector's rotation R and translation t map a world point X to R X + t; projToWorld and
 * computeProjCenter both invert that mapping.
 */
#include "reconstruction/geometry.h"

#include <cassert>
#include <cmath>

void normalizeVector(Point3D& v) {
  const double len = std::sqrt((v.x * v.x + v.y * v.y) + v.z * v.z);
  // The floor avoids dividing by 0: a zero vector stays zero, and one of length 1e-7 comes out
  // with length 0.1, not 1.
  const double d = len > 0.000001 ? len : 0.000001;  // NaN fails the test too
  v.x /= d;
  v.y /= d;
  v.z /= d;
}

void projToWorld(const VirtualCamera& proj, Point3D& point) {
  assert(proj.rotationMatrix.type() == CV_32FC1 && proj.rotationMatrix.total() == 9);
  assert(proj.translationVector.type() == CV_32FC1 && proj.translationVector.total() == 3);
  const float* r = proj.rotationMatrix.ptr<float>();  // row-major 3 x 3
  const float* t = proj.translationVector.ptr<float>();
  const float p[3] = {static_cast<float>(point.x), static_cast<float>(point.y),
                      static_cast<float>(point.z)};
  float out[3];
  for (int i = 0; i < 3; ++i) {
    // Column i of R is row i of R^T; every product and sum stays in float.
    const float a = -(r[i] * t[0] + r[3 + i] * t[1] + r[6 + i] * t[2]);
    const float b = r[i] * p[0] + r[3 + i] * p[1] + r[6 + i] * p[2];
    out[i] = b + a;
  }
  point = {out[0], out[1], out[2]};
}

void computeProjCenter(VirtualCamera& cam, VirtualCamera& proj) {
  cam.position = {0, 0, 0};
  const cv::Mat minusT = -proj.translationVector;
  cv::Mat c;
  cv::solve(proj.rotationMatrix, minusT, c, cv::DECOMP_LU);
  const float* v = c.ptr<float>();
  proj.position = {v[0], v[1], v[2]};
}

Point3D intersectRayPlane(Point3D planeNormal, Point3D planePoint, Point3D rayDirection,
                          Point3D rayOrigin) {
  const Point3D& n = planeNormal;
  const double num = n.x * (planePoint.x - rayOrigin.x) + n.y * (planePoint.y - rayOrigin.y) +
                     n.z * (planePoint.z - rayOrigin.z);
  const double den = n.x * rayDirection.x + n.y * rayDirection.y + n.z * rayDirection.z;
  // Keeps the sign of den but not a size below 1e-6, so a ray parallel to the plane gives a very
  // distant point instead of a division by 0.
  double m = std::fabs(den) > 0.000001 ? std::fabs(den) : 0.000001;
  if (den < 0) m = -m;
  const double t = num / m;
  return {rayOrigin.x + t * rayDirection.x, rayOrigin.y + t * rayDirection.y,
          rayOrigin.z + t * rayDirection.z};
}

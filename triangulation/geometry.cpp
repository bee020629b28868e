#include "triangulation/geometry.h"

#include <cmath>

#include "platform/check.h"

namespace slscan {

void normalizeVector(Point3D& v) {
  const double len = std::sqrt((v.x * v.x + v.y * v.y) + v.z * v.z);
  const double d = len > 0.000001 ? len : 0.000001;  // NaN fails the test too
  v.x /= d;
  v.y /= d;
  v.z /= d;
}

void projToWorld(const VirtualCamera& proj, Point3D& point) {
  SLSCAN_CHECK(proj.rotationMatrix.type() == CV_32FC1 && proj.rotationMatrix.total() == 9);
  SLSCAN_CHECK(proj.translationVector.type() == CV_32FC1 && proj.translationVector.total() == 3);
  const float* r = proj.rotationMatrix.ptr<float>();  // row-major 3 x 3
  const float* t = proj.translationVector.ptr<float>();
  const float p[3] = {static_cast<float>(point.x), static_cast<float>(point.y),
                      static_cast<float>(point.z)};
  // As the library's single-precision matrix product (cv::gemm) rounds: the
  // products of floats are exact in double, summed in double in row order and
  // rounded once to float. Rounding each step to float moves points by up to
  // millimetres at a real scan's distance.
  const auto columnDot = [r](int i, const float* v) {
    return static_cast<float>(
        (static_cast<double>(r[i]) * v[0] + static_cast<double>(r[3 + i]) * v[1]) +
        static_cast<double>(r[6 + i]) * v[2]);
  };
  float out[3];
  for (int i = 0; i < 3; ++i) {
    const float a = -columnDot(i, t);  // -(R^T T)
    const float b = columnDot(i, p);   // R^T p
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
  const double t = rayPlaneParameter(num, n, rayDirection);
  return {rayOrigin.x + t * rayDirection.x, rayOrigin.y + t * rayDirection.y,
          rayOrigin.z + t * rayDirection.z};
}

}  // namespace slscan

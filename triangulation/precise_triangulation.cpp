/*
 * Finds the 3D point seen at a camera pixel and a projector pixel, keeping it on the camera ray so
 * that only its depth s is unknown. Both pixels are undistorted into rays, and the closest
 * approach of the rays gives a first depth. That depth is then refined until the point's
 * projection lies as near as possible to the given projector pixel. A point is written only after
 * the remaining distance in pixels passes the caller's limit.
 */
#include "triangulation/precise_triangulation.h"

#include <cmath>

namespace slscan {

namespace {

struct Vec3 {
  double x, y, z;
};

Vec3 rotate(const double* r, Vec3 v) {
  return {r[0] * v.x + r[1] * v.y + r[2] * v.z, r[3] * v.x + r[4] * v.y + r[5] * v.z,
          r[6] * v.x + r[7] * v.y + r[8] * v.z};
}

Vec3 rotateBack(const double* r, Vec3 v) {  // R^T v
  return {r[0] * v.x + r[3] * v.y + r[6] * v.z, r[1] * v.x + r[4] * v.y + r[7] * v.z,
          r[2] * v.x + r[5] * v.y + r[8] * v.z};
}

double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

// Both poses must be CV_32FC1, R row by row; the values are widened to double here.
StereoGeometry stereoGeometryOf(const VirtualCamera& cam, const VirtualCamera& proj) {
  StereoGeometry geometry;
  geometry.camera = lensModelOf(cam, cam.distortion);
  geometry.projector = lensModelOf(proj, proj.distortion);
  const float* r = proj.rotationMatrix.ptr<float>();
  const float* t = proj.translationVector.ptr<float>();
  for (int i = 0; i < 9; ++i) geometry.rotation[i] = r[i];
  for (int i = 0; i < 3; ++i) geometry.translation[i] = t[i];
  return geometry;
}

bool triangulatePrecisely(const StereoGeometry& geometry, Point2D camPixel, Point2D projPixel,
                          double maxResidualPx, Point3D* pointInCam) {
  const double* r = geometry.rotation;
  const Vec3 t{geometry.translation[0], geometry.translation[1], geometry.translation[2]};
  const Point2D c = geometry.camera.normalizedAt(camPixel);
  const Vec3 d{c.x, c.y, 1};  // camera ray X = s d
  const Point2D p = geometry.projector.normalizedAt(projPixel);
  // Projector ray X = o + u e in camera coordinates.
  const Vec3 e = rotateBack(r, {p.x, p.y, 1});
  // The projector's centre in camera coordinates is o = -R^T T.
  const Vec3 minusO = rotateBack(r, t);
  const Vec3 o{-minusO.x, -minusO.y, -minusO.z};
  // Closest points of the two rays.
  const double a = dot(d, d), b = dot(d, e), cc = dot(e, e);
  const double dd = dot(d, o), ee = dot(e, o);
  const double den = a * cc - b * b;
  // den equals a * cc times the squared sine of the angle between the rays, so the limit does not
  // depend on their lengths: it is an angle of about 1e-6 rad.
  if (den <= 1e-12 * a * cc) return false;  // parallel rays
  double s = (dd * cc - b * ee) / den;
  // Written as a negation so that NaN is refused along with depths at or behind the camera.
  if (!(s > 0)) return false;

  // The projector pixel of the camera-ray point at depth s, and its change
  // with s: P(s) = s R d + T.
  const Vec3 rd = rotate(r, d);
  auto projectAt = [&](double depth, Point2D* pixel) {
    const Vec3 q{depth * rd.x + t.x, depth * rd.y + t.y, depth * rd.z + t.z};
    if (!(q.z > 0)) return false;
    *pixel = geometry.projector.pixelOf({q.x / q.z, q.y / q.z});
    return true;
  };
  Point2D residual{0, 0};
  for (int iteration = 0; iteration < 8; ++iteration) {
    Point2D at, ahead;
    // The step grows with depth, 0.0007 at s = 700, to stay well above rounding.
    const double h = s * 1e-6;
    if (!projectAt(s, &at) || !projectAt(s + h, &ahead)) return false;
    const double gx = (ahead.x - at.x) / h;
    const double gy = (ahead.y - at.y) / h;
    residual = {at.x - projPixel.x, at.y - projPixel.y};
    const double g2 = gx * gx + gy * gy;
    if (!(g2 > 0)) return false;
    // Least-squares step along one unknown: with a slope of (2, 0) pixels per unit and a residual
    // of (1, 3), s falls by 0.5. The 3 across the slope cannot be removed by depth.
    const double step = (gx * residual.x + gy * residual.y) / g2;
    s -= step;
    if (!(s > 0)) return false;
    if (std::fabs(step) < 1e-9 * s) break;
  }
  // s has moved since the loop last projected it, so the residual is measured afresh.
  Point2D at;
  if (!projectAt(s, &at)) return false;
  residual = {at.x - projPixel.x, at.y - projPixel.y};
  // An infinite limit accepts any finite residual, while NaN is still refused.
  if (!(std::hypot(residual.x, residual.y) <= maxResidualPx)) return false;
  *pointInCam = {s * d.x, s * d.y, s * d.z};
  return true;
}

}  // namespace slscan

/*
 * Finds a light plane's normal by undistorting two end pixels of a projector line, taking both to
 * camera coordinates and crossing their directions to the optical centre.
 */
#include "triangulation/projector_planes.h"

#include "triangulation/geometry.h"

namespace slscan {

Point3D projectorPlaneNormal(const VirtualCamera& proj, float index, int length, bool isRow) {
  const double v = index;
  const Point2D a = isRow ? Point2D{0, v} : Point2D{v, 0};
  // The far end lies at length itself, not length - 1.
  const Point2D b =
      isRow ? Point2D{static_cast<double>(length), v} : Point2D{v, static_cast<double>(length)};
  // Only the ends are undistorted, so any lens bending of the line between them is ignored.
  const Point2D ua = proj.undistortPixel(a);
  const Point2D ub = proj.undistortPixel(b);
  Point3D wa{(ua.x - proj.cc.x) / proj.fc.x, (ua.y - proj.cc.y) / proj.fc.y, 1};
  Point3D wb{(ub.x - proj.cc.x) / proj.fc.x, (ub.y - proj.cc.y) / proj.fc.y, 1};
  projToWorld(proj, wa);
  projToWorld(proj, wb);
  const Point3D& p = proj.position;
  Point3D da{p.x - wa.x, p.y - wa.y, p.z - wa.z};
  Point3D db{p.x - wb.x, p.y - wb.y, p.z - wb.z};
  normalizeVector(da);
  normalizeVector(db);
  // The order sets the sign: for an unrotated projector, a column's normal points towards -x, a
  // row's towards +y.
  Point3D n{da.y * db.z - da.z * db.y, da.z * db.x - da.x * db.z, da.x * db.y - da.y * db.x};
  normalizeVector(n);
  return n;
}

}  // namespace slscan

/*
 * Answers ray and distance questions about the virtual scene: what a ray meets first, whether
 * anything blocks it, which colour a hit has and how far a point is from the nearest surface. Each
 * shape has a test that accepts distances strictly between two limits, and fills the hit only when
 * it succeeds. Scene::intersect runs these tests one after another and pulls the far limit in to
 * the best hit so far. The surface tag stored in the hit then tells Scene::reflectance which
 * colouring applies. Three flags switch the groups of shapes on, and the geometry of the union
 * solid is left to union_solid.h.
 */
#include "simulation/scene.h"

#include <algorithm>
#include <cmath>

#include "simulation/union_solid.h"

namespace slscan {

namespace {

// Every channel at least 0.45, so that lit surfaces stay well above the
// decoder's black threshold under the white pattern.
const cv::Vec3d kPalette[] = {{0.90, 0.55, 0.50}, {0.50, 0.85, 0.60}, {0.55, 0.60, 0.92},
                              {0.85, 0.85, 0.50}, {0.62, 0.48, 0.85}, {0.88, 0.88, 0.88}};
// A signed type on purpose: with the unsigned type of sizeof, a negative index could be converted
// to a huge number before the remainder is taken.
constexpr int kPaletteSize = sizeof(kPalette) / sizeof(kPalette[0]);

const cv::Vec3d& paletteColour(long index) {
  // The remainder keeps the sign of the index in C++: -1 gives -1, which becomes entry 5 of the 6.
  // Negative cells thus continue the pattern instead of reading before the array.
  const long i = index % kPaletteSize;
  return kPalette[i < 0 ? i + kPaletteSize : i];
}

bool intersectPlane(const BackPlane& plane, const cv::Vec3d& origin, const cv::Vec3d& direction,
                    double minDistance, double maxDistance, SurfaceHit* hit) {
  const double den = plane.normal.dot(direction);
  // The ray runs parallel to the plane, and the division below would give a huge or undefined
  // distance.
  if (std::abs(den) < 1e-12) return false;
  const double t = plane.normal.dot(plane.point - origin) / den;
  // Written as "not inside the limits" so that a NaN is rejected too.
  if (!(t > minDistance && t < maxDistance)) return false;
  hit->distance = t;
  hit->point = origin + t * direction;
  // A negative den means that the normal already points against the ray; otherwise it is turned
  // round, so that hit->normal faces the origin from either side.
  hit->normal = den < 0 ? plane.normal : -plane.normal;
  hit->surface = Surface::backPlane;
  return true;
}

}  // namespace

// Solves |offset + t * direction|^2 = radius^2 with half the linear coefficient, which drops the
// factors 2 and 4. The direction may have any length but zero. For a ray from the origin along (0,
// 0, 1) and a sphere of radius 95 at (0, 0, 730), halfB is -730, the discriminant 9025 and the
// root 95, so the near hit is at 635.
bool intersectSphere(const Sphere& sphere, const cv::Vec3d& origin, const cv::Vec3d& direction,
                     double minDistance, double maxDistance, SurfaceHit* hit) {
  const cv::Vec3d offset = origin - sphere.centre;
  const double a = direction.dot(direction);
  const double halfB = offset.dot(direction);
  const double c = offset.dot(offset) - sphere.radius * sphere.radius;
  const double discriminant = halfB * halfB - a * c;
  if (discriminant < 0) return false;
  const double root = std::sqrt(discriminant);
  double t = (-halfB - root) / a;
  // The near crossing is not beyond minDistance, as for a ray that starts inside the sphere, so
  // the far one is tried. There the outward normal points along the ray, which is why it may be
  // flipped below.
  if (!(t > minDistance)) t = (-halfB + root) / a;
  if (!(t > minDistance && t < maxDistance)) return false;
  hit->distance = t;
  hit->point = origin + t * direction;
  cv::Vec3d normal = (hit->point - sphere.centre) * (1.0 / sphere.radius);
  hit->normal = normal.dot(direction) < 0 ? normal : -normal;
  hit->surface = Surface::sphere;
  return true;
}

namespace {

// rotation^T * v, written out: cv::Matx's generic product is slow here.
cv::Vec3d toBoxFrame(const Box& box, const cv::Vec3d& v) {
  // val holds the matrix row by row, so r[0], r[3], r[6] are its first column: the box's x axis in
  // camera coordinates.
  const double* r = box.rotation.val;
  return {r[0] * v[0] + r[3] * v[1] + r[6] * v[2], r[1] * v[0] + r[4] * v[1] + r[7] * v[2],
          r[2] * v[0] + r[5] * v[1] + r[8] * v[2]};
}

}  // namespace

// Slab test in the box's own frame.
bool intersectBox(const Box& box, const cv::Vec3d& origin, const cv::Vec3d& direction,
                  double minDistance, double maxDistance, SurfaceHit* hit) {
  // Most rays pass far from the box: reject them with its bounding sphere.
  const cv::Vec3d toCentre = box.centre - origin;
  const double along = toCentre.dot(direction);
  const double lengthSquared = direction.dot(direction);
  // The left side is the squared distance from the box's centre to the ray's line, by Pythagoras.
  // The right side is the squared half diagonal: half sizes 50, 70, 45 give 9425, a radius of
  // about 97 mm. A box behind the origin can pass here and is dropped by the distance limits
  // below.
  if (toCentre.dot(toCentre) - along * along / lengthSquared > box.halfSize.dot(box.halfSize)) {
    return false;
  }
  const cv::Vec3d o = toBoxFrame(box, origin - box.centre);
  const cv::Vec3d d = toBoxFrame(box, direction);
  // The part of the ray inside all slabs handled so far, with the axis that set each end. That
  // axis identifies the face that was hit.
  double tNear = -1e300, tFar = 1e300;
  int nearAxis = -1, farAxis = -1;
  for (int axis = 0; axis < 3; ++axis) {
    // Parallel to this pair of faces, the ray is between them for its whole length or not at all,
    // so the axis either rules out a hit or sets no limit.
    if (std::abs(d[axis]) < 1e-15) {
      if (std::abs(o[axis]) > box.halfSize[axis]) return false;
      continue;
    }
    double t0 = (-box.halfSize[axis] - o[axis]) / d[axis];
    double t1 = (box.halfSize[axis] - o[axis]) / d[axis];
    // With a negative direction component the ray meets the positive face first.
    if (t0 > t1) std::swap(t0, t1);
    if (t0 > tNear) tNear = t0, nearAxis = axis;
    if (t1 < tFar) tFar = t1, farAxis = axis;
  }
  // The ray leaves one slab before it enters another, so it misses the box.
  if (tNear > tFar) return false;
  double t = tNear;
  int axis = nearAxis;
  // The entry is not beyond minDistance, so the exit face is taken, as for a ray that starts
  // inside.
  if (!(t > minDistance)) t = tFar, axis = farAxis;
  // The axis is still -1 when no slab set a limit, and would index outside localNormal.
  if (!(t > minDistance && t < maxDistance) || axis < 0) return false;
  cv::Vec3d localNormal(0, 0, 0);
  localNormal[axis] = 1;
  cv::Vec3d normal = box.rotation * localNormal;
  hit->distance = t;
  hit->point = origin + t * direction;
  hit->normal = normal.dot(direction) < 0 ? normal : -normal;
  hit->surface = Surface::box;
  return true;
}

// q is how far the point lies beyond each pair of faces, negative between them. Half sizes 50, 70,
// 45 and the local point (53, 74, 0) give q = (3, 4, -45), a distance of 5 to the edge. For (40,
// 0, 0) the largest q is -10: the nearest face is 10 mm away.
double boxSignedDistance(const Box& box, const cv::Vec3d& point) {
  const cv::Vec3d local = box.rotation.t() * (point - box.centre);
  cv::Vec3d outside;
  double inside = -1e300;
  for (int axis = 0; axis < 3; ++axis) {
    const double q = std::abs(local[axis]) - box.halfSize[axis];
    outside[axis] = std::max(q, 0.0);
    inside = std::max(inside, q);
  }
  return inside > 0 ? cv::norm(outside) : inside;
}

namespace {

// The board's plane, inside its outline.
bool intersectBoard(const PrintedBoard& board, const cv::Vec3d& origin, const cv::Vec3d& direction,
                    double minDistance, double maxDistance, SurfaceHit* hit) {
  // The third column of the rotation is the board's z axis, which points into the board.
  const cv::Vec3d normal(board.rotation(0, 2), board.rotation(1, 2), board.rotation(2, 2));
  const double den = normal.dot(direction);
  if (std::abs(den) < 1e-12) return false;
  const double t = normal.dot(board.origin - origin) / den;
  if (!(t > minDistance && t < maxDistance)) return false;
  const cv::Vec3d point = origin + t * direction;
  // In the board's frame the outline is a plain rectangle. The third coordinate is zero but for
  // rounding and needs no test.
  const cv::Vec3d onBoard = board.rotation.t() * (point - board.origin);
  if (!(onBoard[0] >= 0 && onBoard[0] <= board.width && onBoard[1] >= 0 &&
        onBoard[1] <= board.height)) {
    return false;
  }
  hit->distance = t;
  hit->point = point;
  hit->normal = den < 0 ? normal : -normal;
  hit->surface = Surface::board;
  return true;
}

}  // namespace

bool Scene::intersect(const cv::Vec3d& origin, const cv::Vec3d& direction, double minDistance,
                      double maxDistance, SurfaceHit* hit) const {
  SurfaceHit candidate;
  bool found = false;
  // Passed on as each test's far limit, so a later shape can replace *hit only by being nearer,
  // and the order of the tests does not matter except for exact ties. *hit stays untouched when
  // nothing is found.
  double nearest = maxDistance;
  if (hasObjects) {
    if (intersectPlane(backPlane, origin, direction, minDistance, nearest, &candidate)) {
      *hit = candidate, nearest = candidate.distance, found = true;
    }
    if (intersectSphere(sphere, origin, direction, minDistance, nearest, &candidate)) {
      *hit = candidate, nearest = candidate.distance, found = true;
    }
    if (intersectBox(box, origin, direction, minDistance, nearest, &candidate)) {
      *hit = candidate, nearest = candidate.distance, found = true;
    }
  }
  if (hasSolid &&
      slscan::intersectSolid(solid, origin, direction, minDistance, nearest, &candidate)) {
    *hit = candidate, nearest = candidate.distance, found = true;
  }
  if (hasBoard && intersectBoard(board, origin, direction, minDistance, nearest, &candidate)) {
    *hit = candidate, found = true;
  }
  return found;
}

// Stops at the first surface found and does not look for the nearest, so the hit is scratch and is
// not handed out.
bool Scene::blocks(const cv::Vec3d& origin, const cv::Vec3d& direction, double minDistance,
                   double maxDistance) const {
  SurfaceHit hit;
  return (hasObjects &&
          (intersectSphere(sphere, origin, direction, minDistance, maxDistance, &hit) ||
           intersectBox(box, origin, direction, minDistance, maxDistance, &hit) ||
           intersectPlane(backPlane, origin, direction, minDistance, maxDistance, &hit))) ||
         (hasBoard && intersectBoard(board, origin, direction, minDistance, maxDistance, &hit)) ||
         (hasSolid &&
          slscan::intersectSolid(solid, origin, direction, minDistance, maxDistance, &hit));
}

cv::Vec3d Scene::reflectance(const SurfaceHit& hit) const {
  switch (hit.surface) {
    case Surface::backPlane: {
      // Checker cells along two axes of the plane: across = normal x (0, 1, 0),
      // normalized, and along = normal x across.
      const cv::Vec3d& n = backPlane.normal;
      // Divides by the length of the normal's x and z parts, so the plane must not be horizontal
      // (normal along y).
      const double scale = 1 / std::sqrt(n[0] * n[0] + n[2] * n[2]);
      const cv::Vec3d across(-n[2] * scale, 0, n[0] * scale);
      const cv::Vec3d along(n[1] * across[2], n[2] * across[0] - n[0] * across[2],
                            -n[1] * across[0]);
      const cv::Vec3d offset = hit.point - backPlane.point;
      // Floor and not a plain cast, which would round towards zero and make the cells beside
      // offset 0 twice as wide.
      const long i = static_cast<long>(std::floor(offset.dot(across) / backPlane.cellSize));
      const long j = static_cast<long>(std::floor(offset.dot(along) / backPlane.cellSize));
      // Neighbours differ by 1 across, 2 along and 1 or 3 diagonally, none a multiple of 6, so
      // cells that touch get different colours.
      return paletteColour(i + 2 * j);
    }
    case Surface::sphere: {
      // Bands of latitude, 15 degrees each.
      const double up = (sphere.centre[1] - hit.point[1]) / sphere.radius;
      // Rounding can carry the sine slightly past 1, where asin gives NaN. y points down, so up is
      // the centre's y minus the point's.
      const double latitude = std::asin(std::clamp(up, -1.0, 1.0)) * 180 / CV_PI;
      // The bands run from -6 to 6. Adding 12, twice the palette's size, makes the index positive
      // without changing the colour: 40 degrees gives band 2, index 14 and entry 2.
      return paletteColour(static_cast<long>(std::floor(latitude / 15)) + 12);
    }
    case Surface::box: {
      // In the box's frame the normal lies along one axis but for rounding, so its largest
      // component tells the face. The axis and its sign give the six faces one palette entry each.
      const cv::Vec3d local = box.rotation.t() * hit.normal;
      int face = 0;
      for (int axis = 1; axis < 3; ++axis) {
        if (std::abs(local[axis]) > std::abs(local[face])) face = axis;
      }
      return paletteColour(2 * face + (local[face] > 0 ? 1 : 0));
    }
    case Surface::board: {
      const cv::Vec3d onBoard = board.rotation.t() * (hit.point - board.origin);
      // The cell numbers stay floating point until printed has bounded them; the cast to long
      // follows only for squares of the chessboard.
      const double i = std::floor((onBoard[0] - board.chessOrigin.x) / board.square);
      const double j = std::floor((onBoard[1] - board.chessOrigin.y) / board.square);
      const bool printed = i >= 0 && j >= 0 && i < board.squares.width && j < board.squares.height;
      // The outer top-left square is black.
      const bool black = printed && (static_cast<long>(i + j) % 2 == 0);
      return cv::Vec3d::all(black ? kBoardBlack : kBoardWhite);
    }
    case Surface::solid:
      return slscan::solidReflectance(solid, hit.point);
    case Surface::none:
      break;
  }
  return {0, 0, 0};
}

double Scene::distanceToSurface(const cv::Vec3d& point) const {
  const double toPlane = std::abs(backPlane.normal.dot(point - backPlane.point));
  const double toSphere = std::abs(cv::norm(point - sphere.centre) - sphere.radius);
  const double toBox = std::abs(boxSignedDistance(box, point));
  // 1e300 stands for "nothing there" and is also the result when all three groups are off.
  double nearest = hasObjects ? std::min({toPlane, toSphere, toBox}) : 1e300;
  if (hasBoard) {
    // To the board's rectangle.
    const cv::Vec3d onBoard = board.rotation.t() * (point - board.origin);
    // How far the point lies outside the outline in x, zero between the edges. Together with dy
    // and the height off the plane this gives the distance to the nearest point of the rectangle.
    const double dx = std::max({0.0, -onBoard[0], onBoard[0] - board.width});
    const double dy = std::max({0.0, -onBoard[1], onBoard[1] - board.height});
    nearest = std::min(nearest, std::sqrt(dx * dx + dy * dy + onBoard[2] * onBoard[2]));
  }
  if (hasSolid) nearest = std::min(nearest, slscan::distanceToSolid(solid, point));
  return nearest;
}

Scene defaultScene() {
  Scene scene;
  scene.backPlane.point = {0, 0, 880};
  // The z part is negative because the normal has to point back to the camera.
  scene.backPlane.normal = cv::normalize(cv::Vec3d(0.12, -0.08, -1));
  scene.sphere.centre = {-75, 35, 730};
  scene.sphere.radius = 95;
  scene.box.centre = {115, -35, 655};
  scene.box.halfSize = {50, 70, 45};
  const double yaw = 25 * CV_PI / 180, pitch = 12 * CV_PI / 180;
  const cv::Matx33d aboutY(std::cos(yaw), 0, std::sin(yaw), 0, 1, 0, -std::sin(yaw), 0,
                           std::cos(yaw));
  const cv::Matx33d aboutX(1, 0, 0, 0, std::cos(pitch), -std::sin(pitch), 0, std::sin(pitch),
                           std::cos(pitch));
  // Applied from the right: the box is first pitched about x, then turned about y.
  scene.box.rotation = aboutY * aboutX;
  return scene;
}

}  // namespace slscan

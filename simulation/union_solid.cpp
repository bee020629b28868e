/*
 * Geometry of one solid made of a box with spheres and cylinders set into its faces: ray hits,
 * distances, texture, motion, centre and random surface samples. Most of it works part by part and
 * then combines: the nearest hit of the parts is the solid's hit, and the smallest signed distance
 * is the solid's. What lies inside another part is no surface, and onSolidSurface sorts such
 * points out for both distanceToSolid and sampleSolidSurface. These shortcuts depend on the
 * layout, so unionSolidProblem checks that each part meets a single face of the box and that the
 * parts keep apart.
 */
#include "simulation/union_solid.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace slscan {
namespace {

// Below this a point counts as on a surface (mm): far above the rounding of
// the parts' formulas near 1000 mm, far below anything the rig measures.
constexpr double kOnSurface = 1e-9;

// SplitMix64 finalizer: well-spread numbers from consecutive cells.
std::uint64_t mix(std::uint64_t value) {
  // Relies on unsigned arithmetic wrapping at 2^64. Each step can be undone, so different inputs
  // give different results.
  value += 0x9e3779b97f4a7c15ULL;
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
  return value ^ (value >> 31);
}

// A unit vector at right angles to the unit vector v.
cv::Vec3d perpendicular(const cv::Vec3d& v) {
  // Picks an axis that v is not close to, since the cross product shrinks to zero for parallel
  // vectors. With the limit 0.6 its length stays at 0.6 or more, so normalizing loses no accuracy.
  const cv::Vec3d other = std::abs(v[0]) < 0.6 ? cv::Vec3d(1, 0, 0) : cv::Vec3d(0, 1, 0);
  return cv::normalize(v.cross(other));
}

cv::Vec3d inBoxFrame(const Box& box, const cv::Vec3d& pointInCam) {
  return box.rotation.t() * (pointInCam - box.centre);
}

double sphereSignedDistance(const Sphere& sphere, const cv::Vec3d& point) {
  return cv::norm(point - sphere.centre) - sphere.radius;
}

// Position along the axis and the offset across it, from the centre.
void cylinderCoordinates(const Cylinder& cylinder, const cv::Vec3d& point, double* along,
                         cv::Vec3d* across) {
  const cv::Vec3d offset = point - cylinder.centre;
  *along = offset.dot(cylinder.axis);
  *across = offset - *along * cylinder.axis;
}

// Treats the cylinder as a rectangle in (across, along). With radius 10 and half length 20, a
// point 13 across and 24 along is 3 and 4 outside, so 5 from the rim. At 8 across and 5 along it
// is -2 and -15, and the result is -2: the side is nearest.
double cylinderSignedDistance(const Cylinder& cylinder, const cv::Vec3d& point) {
  double along = 0;
  cv::Vec3d across;
  cylinderCoordinates(cylinder, point, &along, &across);
  const double radial = cv::norm(across) - cylinder.radius;
  const double axial = std::abs(along) - cylinder.halfLength;
  const double outside = std::hypot(std::max(radial, 0.0), std::max(axial, 0.0));
  return std::min(std::max(radial, axial), 0.0) + outside;
}

bool intersectCylinder(const Cylinder& cylinder, const cv::Vec3d& origin,
                       const cv::Vec3d& direction, double minDistance, double maxDistance,
                       SurfaceHit* hit) {
  // Most rays pass far from the cylinder: reject them with its bounding sphere.
  const cv::Vec3d toCentre = cylinder.centre - origin;
  const double along = toCentre.dot(direction);
  const double lengthSquared = direction.dot(direction);
  const double r2 = cylinder.radius * cylinder.radius;
  // Compares the squared distance from the centre to the ray's line with the squared radius of the
  // sphere through the rims. The direction need not be unit length, hence the division.
  if (toCentre.dot(toCentre) - along * along / lengthSquared >
      r2 + cylinder.halfLength * cylinder.halfLength) {
    return false;
  }
  // Origin and direction are split into parts along and across the axis, so the side becomes a
  // circle problem across it and the length a plain interval along it.
  double originAlong = 0;
  cv::Vec3d originAcross;
  cylinderCoordinates(cylinder, origin, &originAlong, &originAcross);
  const double directionAlong = direction.dot(cylinder.axis);
  const cv::Vec3d directionAcross = direction - directionAlong * cylinder.axis;
  // Side and caps share this limit, so whichever is met first wins.
  double nearest = maxDistance;
  cv::Vec3d normal;
  // The side: |originAcross + t directionAcross| = radius within the length.
  const double a = directionAcross.dot(directionAcross);
  // A ray along the axis has no across part and can meet only the caps.
  if (a > 1e-300) {
    const double halfB = originAcross.dot(directionAcross);
    const double discriminant = halfB * halfB - a * (originAcross.dot(originAcross) - r2);
    if (discriminant >= 0) {
      const double root = std::sqrt(discriminant);
      // The roots come in rising order, so the first one that fits is the nearest. The first can
      // lie beyond the cylinder's length while the second fits: the ray then enters through a cap
      // and leaves through the side.
      for (const double t : {(-halfB - root) / a, (-halfB + root) / a}) {
        if (t > minDistance && t < nearest &&
            std::abs(originAlong + t * directionAlong) <= cylinder.halfLength) {
          nearest = t;
          normal = (originAcross + t * directionAcross) * (1 / cylinder.radius);
          break;
        }
      }
    }
  }
  // The caps.
  if (std::abs(directionAlong) > 1e-300) {
    // A cap is hit where the ray crosses its plane within the radius, rim included.
    for (const double side : {-1.0, 1.0}) {
      const double t = (side * cylinder.halfLength - originAlong) / directionAlong;
      const cv::Vec3d across = originAcross + t * directionAcross;
      if (t > minDistance && t < nearest && across.dot(across) <= r2) {
        nearest = t;
        normal = side * cylinder.axis;
      }
    }
  }
  // A hit must be strictly nearer than the limit, so an unchanged value means that there was none.
  // hit->surface is left to intersectSolid.
  if (nearest == maxDistance) return false;
  hit->distance = nearest;
  hit->point = origin + nearest * direction;
  hit->normal = normal.dot(direction) < 0 ? normal : -normal;
  return true;
}

// Nearest points of each patch of the parts' surfaces (box faces, sphere,
// cylinder side and caps), each clamped to its patch.
void patchCandidates(const UnionSolid& solid, const cv::Vec3d& point,
                     std::vector<cv::Vec3d>* candidates) {
  const Box& box = solid.box;
  const cv::Vec3d local = inBoxFrame(box, point);
  for (int axis = 0; axis < 3; ++axis) {
    for (const double side : {-1.0, 1.0}) {
      cv::Vec3d onFace;
      for (int other = 0; other < 3; ++other) {
        // For a point inside the box the clamp changes nothing and the candidate is its foot on
        // the face; for a point outside, it moves to the nearest edge or corner.
        onFace[other] = std::clamp(local[other], -box.halfSize[other], box.halfSize[other]);
      }
      onFace[axis] = side * box.halfSize[axis];
      candidates->push_back(box.rotation * onFace + box.centre);
    }
  }
  for (const Sphere& sphere : solid.spheres) {
    const cv::Vec3d offset = point - sphere.centre;
    const double length = cv::norm(offset);
    // At the very centre all directions are equally near, so one is picked to avoid dividing by
    // zero.
    const cv::Vec3d direction = length > 0 ? offset * (1 / length) : cv::Vec3d(1, 0, 0);
    candidates->push_back(sphere.centre + sphere.radius * direction);
  }
  for (const Cylinder& cylinder : solid.cylinders) {
    double along = 0;
    cv::Vec3d across;
    cylinderCoordinates(cylinder, point, &along, &across);
    const double distance = cv::norm(across);
    const cv::Vec3d outwards =
        distance > 0 ? across * (1 / distance) : perpendicular(cylinder.axis);
    const double h = cylinder.halfLength;
    candidates->push_back(cylinder.centre + std::clamp(along, -h, h) * cylinder.axis +
                          cylinder.radius * outwards);
    // Within the radius the foot on the cap lies straight above the point, otherwise on the rim.
    const cv::Vec3d onCap = outwards * std::min(distance, cylinder.radius);
    for (const double side : {-1.0, 1.0}) {
      candidates->push_back(cylinder.centre + side * h * cylinder.axis + onCap);
    }
  }
}

// Whether a point of a part's surface lies on the solid's surface: inside no
// part.
bool onSolidSurface(const UnionSolid& solid, const cv::Vec3d& point) {
  // A candidate lies on its own part's surface, so its signed distance is about zero and may round
  // to slightly below. Without the tolerance good points would be lost at random; points buried in
  // another part are clearly more negative.
  return solidSignedDistance(solid, point) > -kOnSurface;
}

// The box face (axis, side) whose plane a sphere cuts and the circle there, in
// the box's frame; false when the sphere does not reach that plane.
bool faceCircle(const Box& box, const cv::Vec3d& centreInBox, double radius, int axis, double side,
                cv::Vec3d* circleCentreInBox, double* circleRadius) {
  // How far the sphere's centre lies outside the face's plane, negative when inside. A radius of
  // 10 with the centre 6 beyond cuts a circle of radius 8.
  const double beyond = side * centreInBox[axis] - box.halfSize[axis];
  // A sphere that just touches the plane counts as not reaching it: there is no circle, only a
  // point.
  if (std::abs(beyond) >= radius) return false;
  *circleCentreInBox = centreInBox;
  (*circleCentreInBox)[axis] = side * box.halfSize[axis];
  *circleRadius = std::sqrt(radius * radius - beyond * beyond);
  return true;
}

cv::Vec3d boxAxis(const Box& box, int axis) {
  return {box.rotation(0, axis), box.rotation(1, axis), box.rotation(2, axis)};
}

// The axis of the box a cylinder is parallel to, or -1.
int parallelBoxAxis(const Box& box, const Cylinder& cylinder) {
  for (int axis = 0; axis < 3; ++axis) {
    // The absolute value accepts an axis pointing either way. The tolerance allows a tilt of about
    // 0.00004 radians.
    if (std::abs(boxAxis(box, axis).dot(cylinder.axis)) > 1 - 1e-9) return axis;
  }
  return -1;
}

// The one face of the box a part in the box's frame stands out of: the axis
// along which the point lies beyond the box, with its side; false when it lies
// beyond none or several.
bool faceBeyond(const Box& box, const cv::Vec3d& pointInBox, int* axis, double* side) {
  // Counts the axes along which the point is outside. Beside an edge or a corner that is two or
  // three, and *axis and *side then hold the last one, so they may be used only when the result is
  // true.
  int count = 0;
  for (int a = 0; a < 3; ++a) {
    if (std::abs(pointInBox[a]) > box.halfSize[a]) {
      *axis = a;
      *side = pointInBox[a] > 0 ? 1 : -1;
      ++count;
    }
  }
  return count == 1;
}

// Whether a circle in the face of the given axis lies inside the face, off
// its edges.
bool insideFace(const Box& box, const cv::Vec3d& circleCentreInBox, double radius, int axis) {
  for (int other = 0; other < 3; ++other) {
    if (other != axis && std::abs(circleCentreInBox[other]) + radius >= box.halfSize[other]) {
      return false;
    }
  }
  return true;
}

// Returns an empty text when the sphere fits. The order matters: the face found first is the one
// whose circle is then computed and measured.
std::string sphereProblem(const Box& box, const Sphere& sphere) {
  const cv::Vec3d centre = inBoxFrame(box, sphere.centre);
  int axis = 0;
  double side = 1;
  if (!faceBeyond(box, centre, &axis, &side)) {
    return "its centre does not lie beyond exactly one face of the box";
  }
  cv::Vec3d circleCentre;
  double circleRadius = 0;
  if (!faceCircle(box, centre, sphere.radius, axis, side, &circleCentre, &circleRadius)) {
    return "it does not reach the box";
  }
  if (!insideFace(box, circleCentre, circleRadius, axis)) {
    return "it meets the box across an edge of the face";
  }
  // How deep the sphere goes below the face: a radius of 10 with the centre 6 beyond gives 4. At
  // the full thickness of the box it would come out on the other side.
  const double depth = sphere.radius - (side * centre[axis] - box.halfSize[axis]);
  if (depth >= 2 * box.halfSize[axis]) return "it reaches through the box";
  return "";
}

std::string cylinderProblem(const Box& box, const Cylinder& cylinder) {
  const int axis = parallelBoxAxis(box, cylinder);
  if (axis < 0) return "its axis is not along an axis of the box";
  const cv::Vec3d centre = inBoxFrame(box, cylinder.centre);
  // The cylinder's axis may point against the box's; the sign keeps end0 and end1 true to the axis
  // ends, although the test below treats them alike.
  const double direction = boxAxis(box, axis).dot(cylinder.axis) > 0 ? 1 : -1;
  const double end0 = centre[axis] - direction * cylinder.halfLength;
  const double end1 = centre[axis] + direction * cylinder.halfLength;
  const double h = box.halfSize[axis];
  const bool in0 = std::abs(end0) < h, in1 = std::abs(end1) < h;
  // The cap that is not inside. With h = 40, centre 45 and half length 15 the caps are at 30 and
  // 60, so outer is 60 and the cylinder leaves through the positive face. A cap flush with the
  // face, at exactly 40, is refused.
  const double outer = in0 ? end1 : end0;
  if (in0 == in1 || std::abs(outer) <= h) {
    return "it does not have one cap inside the box and one outside";
  }
  cv::Vec3d circleCentre = centre;
  circleCentre[axis] = outer > 0 ? h : -h;
  if (!insideFace(box, circleCentre, cylinder.radius, axis)) {
    return "it meets the box across an edge of the face";
  }
  return "";
}

}  // namespace

// The origin must lie outside the solid: from inside one part, the ray could first meet the buried
// surface of another. *hit is changed only when something is hit.
bool intersectSolid(const UnionSolid& solid, const cv::Vec3d& origin, const cv::Vec3d& direction,
                    double minDistance, double maxDistance, SurfaceHit* hit) {
  // From outside, the first surface of any part is the solid's surface.
  SurfaceHit candidate;
  bool found = false;
  double nearest = maxDistance;
  // The argument is evaluated before the body runs, so candidate already holds the new hit. Each
  // call then sees the nearest distance left by the one before.
  const auto take = [&](bool hitIt) {
    if (hitIt) *hit = candidate, nearest = candidate.distance, found = true;
  };
  take(intersectBox(solid.box, origin, direction, minDistance, nearest, &candidate));
  for (const Sphere& sphere : solid.spheres) {
    take(intersectSphere(sphere, origin, direction, minDistance, nearest, &candidate));
  }
  for (const Cylinder& cylinder : solid.cylinders) {
    take(intersectCylinder(cylinder, origin, direction, minDistance, nearest, &candidate));
  }
  // Replaces the tag of the part, so that Scene::reflectance uses the solid's own texture and not
  // the sphere's bands or the box's face colours.
  if (found) hit->surface = Surface::solid;
  return found;
}

// The sign is right everywhere, but inside the solid the size is only a lower bound on the
// distance, because the nearest surface of a part may be buried in another part. distanceToSolid
// does the longer search for that case.
double solidSignedDistance(const UnionSolid& solid, const cv::Vec3d& point) {
  double nearest = boxSignedDistance(solid.box, point);
  for (const Sphere& sphere : solid.spheres) {
    nearest = std::min(nearest, sphereSignedDistance(sphere, point));
  }
  for (const Cylinder& cylinder : solid.cylinders) {
    nearest = std::min(nearest, cylinderSignedDistance(cylinder, point));
  }
  return nearest;
}

double distanceToSolid(const UnionSolid& solid, const cv::Vec3d& point) {
  // Outside every part the union's signed distance is exact.
  const double signedDistance = solidSignedDistance(solid, point);
  if (signedDistance >= 0) return signedDistance;
  // Inside, the nearest surface point is the nearest point of a patch that
  // lies on the solid's surface, or of a crease (union_solid.h).
  std::vector<cv::Vec3d> candidates;
  patchCandidates(solid, point, &candidates);
  // Where two parts meet, the nearest point of each may be buried in the other while their common
  // circle is still on the surface. Without the circles such points would get too large a
  // distance.
  for (const CreaseCircle& circle : creaseCircles(solid)) {
    const cv::Vec3d offset = point - circle.centre;
    // Removes the offset along the circle's normal, so the nearest point of the circle lies in the
    // direction that is left. On the circle's axis all its points are equally near and any
    // direction serves.
    const cv::Vec3d inPlane = offset - offset.dot(circle.normal) * circle.normal;
    const double length = cv::norm(inPlane);
    const cv::Vec3d outwards = length > 0 ? inPlane * (1 / length) : perpendicular(circle.normal);
    candidates.push_back(circle.centre + circle.radius * outwards);
  }
  double nearest = std::numeric_limits<double>::infinity();
  for (const cv::Vec3d& candidate : candidates) {
    const double distance = cv::norm(candidate - point);
    // The cheap comparison comes first, so the test against all parts runs only for candidates
    // that would improve the result. Should none survive, the result is infinity.
    if (distance < nearest && onSolidSurface(solid, candidate)) nearest = distance;
  }
  return nearest;
}

std::vector<CreaseCircle> creaseCircles(const UnionSolid& solid) {
  const Box& box = solid.box;
  std::vector<CreaseCircle> circles;
  // Takes the circle in the box's frame and stores it in camera coordinates, with the normal
  // pointing out of the face.
  const auto add = [&](const cv::Vec3d& centreInBox, double radius, int axis, double side) {
    circles.push_back({box.rotation * centreInBox + box.centre, side * boxAxis(box, axis), radius});
  };
  for (const Sphere& sphere : solid.spheres) {
    const cv::Vec3d centre = inBoxFrame(box, sphere.centre);
    // Tries the planes of all six faces without asking whether the circle lies within the face. A
    // circle may therefore run partly off the solid's surface, and its points have to be tested
    // before use, as distanceToSolid does.
    for (int axis = 0; axis < 3; ++axis) {
      for (const double side : {-1.0, 1.0}) {
        cv::Vec3d circleCentre;
        double radius = 0;
        if (faceCircle(box, centre, sphere.radius, axis, side, &circleCentre, &radius)) {
          add(circleCentre, radius, axis, side);
        }
      }
    }
  }
  for (const Cylinder& cylinder : solid.cylinders) {
    const int axis = parallelBoxAxis(box, cylinder);
    // The cut of a tilted cylinder is an ellipse, which a CreaseCircle cannot hold.
    // unionSolidProblem refuses such a layout.
    if (axis < 0) continue;
    const cv::Vec3d centre = inBoxFrame(box, cylinder.centre);
    for (const double side : {-1.0, 1.0}) {
      // Where the face's plane crosses the axis, within the cylinder's length.
      if (std::abs(side * box.halfSize[axis] - centre[axis]) > cylinder.halfLength) continue;
      cv::Vec3d circleCentre = centre;
      circleCentre[axis] = side * box.halfSize[axis];
      add(circleCentre, cylinder.radius, axis, side);
    }
  }
  return circles;
}

// Returns the first problem found, or an empty text. Parts are numbered from 1 in the messages,
// and the tests are written as negations so that NaN sizes fail too.
std::string unionSolidProblem(const UnionSolid& solid) {
  const Box& box = solid.box;
  if (!(box.halfSize[0] > 0 && box.halfSize[1] > 0 && box.halfSize[2] > 0)) {
    return "the box has no volume";
  }
  // Bounding spheres of the spheres and cylinders, which must keep apart.
  std::vector<std::pair<cv::Vec3d, double>> reaches;
  for (std::size_t i = 0; i < solid.spheres.size(); ++i) {
    const Sphere& sphere = solid.spheres[i];
    if (!(sphere.radius > 0)) return "sphere " + std::to_string(i + 1) + " has no radius";
    const std::string problem = sphereProblem(box, sphere);
    if (!problem.empty()) return "sphere " + std::to_string(i + 1) + ": " + problem;
    reaches.emplace_back(sphere.centre, sphere.radius);
  }
  for (std::size_t i = 0; i < solid.cylinders.size(); ++i) {
    const Cylinder& cylinder = solid.cylinders[i];
    if (!(cylinder.radius > 0 && cylinder.halfLength > 0 &&
          std::abs(cv::norm(cylinder.axis) - 1) < 1e-9)) {
      return "cylinder " + std::to_string(i + 1) + " has no size or no unit axis";
    }
    const std::string problem = cylinderProblem(box, cylinder);
    if (!problem.empty()) return "cylinder " + std::to_string(i + 1) + ": " + problem;
    // The sphere round a cylinder reaches to its rims: radius 10 and half length 15 give about 18.
    reaches.emplace_back(cylinder.centre, std::hypot(cylinder.radius, cylinder.halfLength));
  }
  for (std::size_t i = 0; i < reaches.size(); ++i) {
    for (std::size_t j = i + 1; j < reaches.size(); ++j) {
      // Stricter than necessary, since the bounding spheres can meet while the parts do not. It
      // rules out creases between two attached parts, which creaseCircles does not look for.
      if (cv::norm(reaches[i].first - reaches[j].first) <= reaches[i].second + reaches[j].second) {
        return "two of its spheres and cylinders come near each other";
      }
    }
  }
  return "";
}

cv::Vec3d solidReflectance(const UnionSolid& solid, const cv::Vec3d& point) {
  // The cells' grid off whole millimetres, where the faces of objects lie:
  // a face on a cell boundary would take its colours from two cells at random.
  const cv::Vec3d local =
      solid.rotation.t() * (point - solid.origin) + cv::Vec3d(2.71828, 3.14159, 1.41421);
  std::uint64_t cell = 0;
  for (int axis = 0; axis < 3; ++axis) {
    // Floor keeps the cells equally wide on both sides of zero. A negative index wraps to a large
    // unsigned number, which serves the hash as well.
    const auto index = static_cast<std::int64_t>(std::floor(local[axis] / solid.cellSize));
    // Each index is mixed into the result of the one before, so the order counts and cells such as
    // (1, 2, 3) and (3, 2, 1) get unrelated colours.
    cell = mix(cell ^ static_cast<std::uint64_t>(index));
  }
  // Waves of about 26 and 35 mm along directions that are no axis of the object.
  const double wave = std::sin(local.dot(cv::Vec3d(0.19, 0.12, 0.08))) *
                      std::sin(local.dot(cv::Vec3d(-0.05, 0.11, 0.13)));
  // The wave lies between -1 and 1, so the shade runs from 0.85 to 1.
  const double shade = 0.925 + 0.075 * wave;
  cv::Vec3d colour;
  for (int c = 0; c < 3; ++c) {
    // Each channel takes its own 16 bits of the hash, scaled to 0 ... 1. The colour then lies
    // between 0.55 and 0.95 before shading, and at 0.4675 or more after it.
    const double channel = static_cast<double>((cell >> (16 * c)) & 0xffff) / 0xffff;
    colour[c] = (0.55 + 0.4 * channel) * shade;
  }
  return colour;
}

// Applies X' = rotation * X + translation to the whole solid. The matrix must be a pure rotation,
// because radii and half sizes are copied unchanged.
UnionSolid movedSolid(const UnionSolid& solid, const cv::Matx33d& rotation,
                      const cv::Vec3d& translation) {
  UnionSolid moved = solid;
  const auto move = [&](const cv::Vec3d& point) { return rotation * point + translation; };
  moved.box.centre = move(solid.box.centre);
  moved.box.rotation = rotation * solid.box.rotation;
  for (Sphere& sphere : moved.spheres) sphere.centre = move(sphere.centre);
  for (Cylinder& cylinder : moved.cylinders) {
    cylinder.centre = move(cylinder.centre);
    // A direction, so it is turned but not shifted.
    cylinder.axis = rotation * cylinder.axis;
  }
  // The object's frame moves along with the parts. A surface point therefore keeps its coordinates
  // in solidReflectance, and its colour, in each pose.
  moved.rotation = rotation * solid.rotation;
  moved.origin = move(solid.origin);
  return moved;
}

// The middle of the bounding box along the object's own axes, not the centre of mass. Measured in
// that frame, the result moves with the solid and does not depend on its pose.
cv::Vec3d solidCentre(const UnionSolid& solid) {
  cv::Vec3d low = cv::Vec3d::all(1e300), high = cv::Vec3d::all(-1e300);
  const auto extend = [&](const cv::Vec3d& centre, const cv::Vec3d& halfExtent) {
    const cv::Vec3d local = solid.rotation.t() * (centre - solid.origin);
    for (int axis = 0; axis < 3; ++axis) {
      low[axis] = std::min(low[axis], local[axis] - halfExtent[axis]);
      high[axis] = std::max(high[axis], local[axis] + halfExtent[axis]);
    }
  };
  // Half extents along the object's axes: of the box from its rotated half
  // size, of a cylinder from its axis and its caps' radius.
  const cv::Matx33d boxInObject = solid.rotation.t() * solid.box.rotation;
  // Starts at zero, as cv::Vec does, so the loop can add to it. A box turned by 45 degrees with
  // half sizes 10 and 10 reaches 14.1 along each of the two axes.
  cv::Vec3d boxHalf;
  for (int axis = 0; axis < 3; ++axis) {
    for (int k = 0; k < 3; ++k)
      boxHalf[axis] += std::abs(boxInObject(axis, k)) * solid.box.halfSize[k];
  }
  extend(solid.box.centre, boxHalf);
  for (const Sphere& sphere : solid.spheres) extend(sphere.centre, cv::Vec3d::all(sphere.radius));
  for (const Cylinder& cylinder : solid.cylinders) {
    const cv::Vec3d axis = solid.rotation.t() * cylinder.axis;
    cv::Vec3d half;
    for (int k = 0; k < 3; ++k) {
      // The length contributes by how far the axis leans towards k, and the caps by the rest:
      // halfLength alone when the axis is along k, the radius alone when it is across. The max
      // guards the root against a rounding error below zero.
      half[k] = std::abs(axis[k]) * cylinder.halfLength +
                cylinder.radius * std::sqrt(std::max(0.0, 1 - axis[k] * axis[k]));
    }
    extend(cylinder.centre, half);
  }
  return solid.rotation * ((low + high) * 0.5) + solid.origin;
}

// Scatters points evenly over each whole part and drops those buried in another, which leaves the
// density on the remaining surface unchanged. The draws follow a fixed order, so the same solid,
// density and seed give the same samples.
std::vector<SurfacePoint> sampleSolidSurface(const UnionSolid& solid, double pointsPerMm2,
                                             std::uint64_t seed) {
  cv::RNG random(seed);
  std::vector<SurfacePoint> samples;
  const auto count = [&](double area) {
    // Rounded to whole points, so a patch that would get less than half a point gets none.
    return static_cast<int>(std::lround(area * pointsPerMm2));
  };
  const auto keep = [&](const cv::Vec3d& point, const cv::Vec3d& normal) {
    if (onSolidSurface(solid, point)) samples.push_back({point, normal});
  };
  const Box& box = solid.box;
  for (int axis = 0; axis < 3; ++axis) {
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    // The full face, (2 * halfSize[u]) * (2 * halfSize[v]). Half sizes 50 and 70 give 14000 mm2,
    // or 1400 points at 0.1 per mm2.
    const double area = 4 * box.halfSize[u] * box.halfSize[v];
    for (const double side : {-1.0, 1.0}) {
      for (int n = count(area); n > 0; --n) {
        cv::Vec3d local;
        local[axis] = side * box.halfSize[axis];
        local[u] = random.uniform(-box.halfSize[u], box.halfSize[u]);
        local[v] = random.uniform(-box.halfSize[v], box.halfSize[v]);
        keep(box.rotation * local + box.centre, side * boxAxis(box, axis));
      }
    }
  }
  for (const Sphere& sphere : solid.spheres) {
    for (int n = count(4 * CV_PI * sphere.radius * sphere.radius); n > 0; --n) {
      // Uniform on the sphere: z uniform, angle uniform (Archimedes).
      const double z = random.uniform(-1.0, 1.0), angle = random.uniform(0.0, 2 * CV_PI);
      const double across = std::sqrt(1 - z * z);
      const cv::Vec3d normal(across * std::cos(angle), across * std::sin(angle), z);
      keep(sphere.centre + sphere.radius * normal, normal);
    }
  }
  for (const Cylinder& cylinder : solid.cylinders) {
    // e1 and e2 are unit vectors at right angles to the axis and to each other, so an angle in
    // their plane goes round the cylinder.
    const cv::Vec3d e1 = perpendicular(cylinder.axis), e2 = cylinder.axis.cross(e1);
    const double r = cylinder.radius, h = cylinder.halfLength;
    // The area of the side: circumference 2 pi r times the full length 2 h.
    for (int n = count(2 * CV_PI * r * 2 * h); n > 0; --n) {
      const double angle = random.uniform(0.0, 2 * CV_PI), along = random.uniform(-h, h);
      const cv::Vec3d normal = std::cos(angle) * e1 + std::sin(angle) * e2;
      keep(cylinder.centre + along * cylinder.axis + r * normal, normal);
    }
    for (const double side : {-1.0, 1.0}) {
      for (int n = count(CV_PI * r * r); n > 0; --n) {
        const double angle = random.uniform(0.0, 2 * CV_PI);
        // The root keeps the disc evenly covered, because area grows with the square of the
        // radius: a draw of 0.25 gives r / 2, and the circle of that radius holds a quarter of the
        // area. Without it the points would crowd at the centre.
        const double radius = r * std::sqrt(random.uniform(0.0, 1.0));
        keep(cylinder.centre + side * h * cylinder.axis +
                 radius * (std::cos(angle) * e1 + std::sin(angle) * e2),
             side * cylinder.axis);
      }
    }
  }
  return samples;
}

}  // namespace slscan

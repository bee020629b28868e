#pragma once

// The geometry of a UnionSolid (scene.h): a box with spheres and cylinders set
// into its faces, one solid whose surface is the boundary of the union of its
// parts. Camera coordinates, mm.
//
// The layouts it is made for, which unionSolidProblem checks: each sphere
// stands out of one face of the box, its centre outside the box, and meets the
// box's surface in a circle inside that face; each cylinder stands out of one
// face along the face's normal, one cap inside the box and one outside, and
// meets it in a circle inside that face; spheres and cylinders do not touch
// each other. The surface is then the parts' surfaces outside the other parts,
// and its creases are those circles, which makes the distance to it exact.

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "simulation/scene.h"

namespace slscan {

// The nearest point of the solid's surface along origin + t * direction with
// minDistance < t < maxDistance, from an origin outside the solid; false when
// there is none. hit->surface is Surface::solid.
bool intersectSolid(const UnionSolid& solid, const cv::Vec3d& origin, const cv::Vec3d& direction,
                    double minDistance, double maxDistance, SurfaceHit* hit);

// Distance in mm from a point, inside or outside, to the solid's surface:
// exact for the layouts above, otherwise never less than the true distance.
double distanceToSolid(const UnionSolid& solid, const cv::Vec3d& point);

// Signed distance to the nearest part: negative inside the solid, zero on its
// surface, and outside the exact distance to it.
double solidSignedDistance(const UnionSolid& solid, const cv::Vec3d& point);

// The colour at a surface point: cells of solid.cellSize mm fixed in the
// object's frame, each of a colour of its own, shaded by slow waves, so that
// the texture moves with the object and repeats nowhere. Every channel from
// 0.46 to 0.95.
cv::Vec3d solidReflectance(const UnionSolid& solid, const cv::Vec3d& point);

// What keeps the solid from the layouts above, or an empty text.
std::string unionSolidProblem(const UnionSolid& solid);

// The solid moved: X -> rotation * X + translation for every part and the
// object's frame.
UnionSolid movedSolid(const UnionSolid& solid, const cv::Matx33d& rotation,
                      const cv::Vec3d& translation);

// The centre of the solid's bounding box in its own frame, in camera
// coordinates.
cv::Vec3d solidCentre(const UnionSolid& solid);

// A circle where a sphere or a cylinder meets a face of the box.
struct CreaseCircle {
  cv::Vec3d centre;  // mm
  cv::Vec3d normal;  // unit, the face's outward normal
  double radius = 0;
};
std::vector<CreaseCircle> creaseCircles(const UnionSolid& solid);

// A point of the solid's surface with its outward unit normal.
struct SurfacePoint {
  cv::Vec3d point;
  cv::Vec3d normal;
};

// Points spread uniformly at random over the solid's surface, about
// pointsPerMm2 per square mm, from the seed alone.
std::vector<SurfacePoint> sampleSolidSurface(const UnionSolid& solid, double pointsPerMm2,
                                             std::uint64_t seed);

}  // namespace slscan
